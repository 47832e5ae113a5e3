/*
 * Holds the suite's message texts by id and turns them into exceptions. SuiteMessage supplies the
 * texts, several with %s placeholders, and FormatMessageArgs fills those from an argument list.
 * RaiseSuiteError compares a message with the texts named in kRaisedBy and throws the exception
 * type listed for the first equal one, or a plain Exception otherwise.
 */
#include "foundation/ccResources.h"

namespace cvl {

QString SuiteMessage(TSuiteMessage id)
{
    switch (id) {
    case TSuiteMessage::InvalidLogin:
        return QStringLiteral("Username and password are incorrect.");
    case TSuiteMessage::NoCompany:
        return QStringLiteral("You must key in a company.");
    case TSuiteMessage::CompanyNotOnFile:
        return QStringLiteral("The company you entered is not on file.");
    case TSuiteMessage::NoUserName:
        return QStringLiteral("You must key in a user name.");
    case TSuiteMessage::LockedOut:
        return QStringLiteral(
            "You have been locked out of Carevale due to an invalid number of logins.  Please see "
            "a Carevale administrator to get your login restored.");
    case TSuiteMessage::BugReport:
        return QStringLiteral("Bug report");
    case TSuiteMessage::CacheDataset:
        return QStringLiteral("Could not find cds%s");
    case TSuiteMessage::DirectorRefused:
        return QStringLiteral("10061: Director refused from server %s on port %s.  Verify that a "
                              "server is available.");
    case TSuiteMessage::ConnectionRefused:
        return QStringLiteral("10061: Connection refused from server %s on port %s.  Verify that "
                              "a server is available.");
    case TSuiteMessage::ExecuteError:
        return QStringLiteral("Failed to execute program %s.  Error Code %s.\r\n\r\nPlease call "
                              "technical support.");
    case TSuiteMessage::LookupError:
        return QStringLiteral("Improperly defined lookup for %s.");
    case TSuiteMessage::SocketError:
        return QStringLiteral("%s: Software caused connection abort.  The server terminated the "
                              "connection.  It is possible that the server has terminated.");
    case TSuiteMessage::FileNotFound:
        return QStringLiteral("%s file could not be found.");
    case TSuiteMessage::AstaOpenError:
        return QStringLiteral("The internet connection was disrupted while fetching data from the "
                              "Carevale servers.\r\n\r\nPlease restart the Carevale Client.");
    }
    // Reached only for a value outside the listed enumerators, which gets an empty text.
    return {};
}

QString FormatMessageArgs(const QString& message, const QStringList& arguments)
{
    QString result = message;
    for (const QString& argument : arguments) {
        qsizetype at = -1;
        // The search starts at the front of the result each time, so a %s inside an earlier
        // argument receives the next argument.
        for (qsizetype i = 0; i + 1 < result.size(); ++i) {
            if (result[i] == u'%' && (result[i + 1] == u's' || result[i + 1] == u'S')) {
                at = i;
                break;
            }
        }
        // Leftover arguments are ignored once no placeholder remains, and missing ones leave their
        // %s in the text. "Failed to execute program %s.  Error Code %s." with ("x.exe", "5")
        // fills both in order.
        if (at < 0)
            break;
        result.replace(at, 2, argument);
    }
    return result;
}

namespace {

// One instantiation per exception type gives kRaisedBy a plain function pointer for each.
template <class E> [[noreturn]] void Throw(const QString& text)
{
    throw E(text);
}

struct RaisedBy
{
    TSuiteMessage id;
    void (*raise)(const QString& text);
};

// The order in which RaiseSuiteError compares the table texts.
constexpr RaisedBy kRaisedBy[] = {
    {TSuiteMessage::ExecuteError, &Throw<EExecuteError>},
    {TSuiteMessage::LookupError, &Throw<ELookupError>},
    {TSuiteMessage::SocketError, &Throw<ESocketError>},
    {TSuiteMessage::CacheDataset, &Throw<ECacheDataset>},
    {TSuiteMessage::ConnectionRefused, &Throw<EConnectError>},
    {TSuiteMessage::DirectorRefused, &Throw<EDirectorError>},
    {TSuiteMessage::BugReport, &Throw<EBugReport>},
    {TSuiteMessage::FileNotFound, &Throw<EFileNotFound>},
    {TSuiteMessage::AstaOpenError, &Throw<EAstaOpenError>},
};

} // namespace

void RaiseSuiteError(const QString& message, const QStringList& arguments)
{
    // Each table text is taken at the time of the call, as for every other use.
    for (const RaisedBy& entry : kRaisedBy) {
        const QString text = SuiteMessage(entry.id);
        // The comparison is exact and case-sensitive against the unfilled text, so an already
        // formatted message matches no entry. The first match throws, and later entries are not
        // reached.
        if (message == text)
            entry.raise(FormatMessageArgs(text, arguments));
    }
    // Texts outside the table, InvalidLogin's among them, raise a plain Exception; the function
    // never returns normally.
    throw Exception(FormatMessageArgs(message, arguments));
}

} // namespace cvl
