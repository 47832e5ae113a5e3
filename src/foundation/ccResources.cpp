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
    return {};
}

QString FormatMessageArgs(const QString& message, const QStringList& arguments)
{
    QString result = message;
    for (const QString& argument : arguments) {
        qsizetype at = -1;
        for (qsizetype i = 0; i + 1 < result.size(); ++i) {
            if (result[i] == u'%' && (result[i + 1] == u's' || result[i + 1] == u'S')) {
                at = i;
                break;
            }
        }
        if (at < 0)
            break;
        result.replace(at, 2, argument);
    }
    return result;
}

namespace {

template <class E> [[noreturn]] void Raise(TSuiteMessage id, const QStringList& arguments)
{
    throw E(FormatMessageArgs(SuiteMessage(id), arguments));
}

} // namespace

void RaiseSuiteError(const QString& message, const QStringList& arguments)
{
    // In this order, each text taken from the table at the time of the call.
    if (message == SuiteMessage(TSuiteMessage::ExecuteError))
        Raise<EExecuteError>(TSuiteMessage::ExecuteError, arguments);
    if (message == SuiteMessage(TSuiteMessage::LookupError))
        Raise<ELookupError>(TSuiteMessage::LookupError, arguments);
    if (message == SuiteMessage(TSuiteMessage::SocketError))
        Raise<ESocketError>(TSuiteMessage::SocketError, arguments);
    if (message == SuiteMessage(TSuiteMessage::CacheDataset))
        Raise<ECacheDataset>(TSuiteMessage::CacheDataset, arguments);
    if (message == SuiteMessage(TSuiteMessage::ConnectionRefused))
        Raise<EConnectError>(TSuiteMessage::ConnectionRefused, arguments);
    if (message == SuiteMessage(TSuiteMessage::DirectorRefused))
        Raise<EDirectorError>(TSuiteMessage::DirectorRefused, arguments);
    if (message == SuiteMessage(TSuiteMessage::BugReport))
        Raise<EBugReport>(TSuiteMessage::BugReport, arguments);
    if (message == SuiteMessage(TSuiteMessage::FileNotFound))
        Raise<EFileNotFound>(TSuiteMessage::FileNotFound, arguments);
    if (message == SuiteMessage(TSuiteMessage::AstaOpenError))
        Raise<EAstaOpenError>(TSuiteMessage::AstaOpenError, arguments);
    throw Exception(FormatMessageArgs(message, arguments));
}

} // namespace cvl
