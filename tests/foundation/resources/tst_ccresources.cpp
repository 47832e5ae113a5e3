/*
 * Tests the message table and error raising. SuiteMessage gives the text for each TSuiteMessage
 * id, and FormatMessageArgs fills %s placeholders from a list. RaiseSuiteError formats a message
 * and throws an exception whose class follows the table text that message matches, and a plain
 * Exception otherwise. Catch runs RaiseSuiteError and keeps the thrown class's typeid name and its
 * message, so the rows can compare both.
 */
#include "foundation/ccResources.h"

#include <QTest>
#include <typeinfo>

using namespace cvl;

// Lets TSuiteMessage serve as a QTest data column.
Q_DECLARE_METATYPE(cvl::TSuiteMessage)

namespace {

// Which class RaiseSuiteError threw, and its message.
struct Raised
{
    QByteArray type; // the thrown class's type name
    QString message;
};

// If nothing is thrown it returns an empty Raised, and the row then fails on its type compare.
Raised Catch(const QString& message, const QStringList& arguments)
{
    try {
        RaiseSuiteError(message, arguments);
    } catch (const Exception& e) {
        return {typeid(e).name(), e.Message()};
    }
    return {};
}

} // namespace

class TestCcResources : public QObject
{
    Q_OBJECT

private slots:
    void messageTexts_data()
    {
        QTest::addColumn<TSuiteMessage>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("invalid login")
            << TSuiteMessage::InvalidLogin << "Username and password are incorrect.";
        QTest::newRow("no company") << TSuiteMessage::NoCompany << "You must key in a company.";
        QTest::newRow("company not on file")
            << TSuiteMessage::CompanyNotOnFile << "The company you entered is not on file.";
        QTest::newRow("no user name")
            << TSuiteMessage::NoUserName << "You must key in a user name.";
        QTest::newRow("locked out")
            << TSuiteMessage::LockedOut
            << "You have been locked out of Carevale due to an invalid number of logins.  Please "
               "see a Carevale administrator to get your login restored.";
        QTest::newRow("execute error") << TSuiteMessage::ExecuteError
                                       << "Failed to execute program %s.  Error Code "
                                          "%s.\r\n\r\nPlease call technical support.";
        QTest::newRow("asta open")
            << TSuiteMessage::AstaOpenError
            << "The internet connection was disrupted while fetching data from the Carevale "
               "servers.\r\n\r\nPlease restart the Carevale Client.";
    }
    void messageTexts()
    {
        QFETCH(TSuiteMessage, id);
        QFETCH(QString, text);
        QCOMPARE(SuiteMessage(id), text);
    }

    // Per the rows, %s and %S are replaced in order, each by the next argument. A placeholder
    // brought in by an argument takes later ones ("A %s B %s" with "x%sy", "1", "2" gives "A x1y B
    // 2"). Unfilled placeholders stay, surplus arguments are ignored, a % without s is text, and
    // U+017F is no s.
    void formatMessageArgs_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("argument right after the text")
            << "Could not find cds%s" << QStringList{"Patients"} << "Could not find cdsPatients";
        QTest::newRow("upper- and lower-case placeholders in order")
            << "%S then %s" << QStringList{"one", "two"} << "one then two";
        QTest::newRow("placeholder brought in by an argument")
            << "A %s B %s" << QStringList{"x%sy", "1", "2"} << "A x1y B 2";
        QTest::newRow("no placeholder") << "Bug report" << QStringList{"a", "b"} << "Bug report";
        QTest::newRow("no arguments keep the placeholder")
            << "server said %s" << QStringList{} << "server said %s";
        QTest::newRow("fewer arguments than placeholders")
            << "%s and %s" << QStringList{"a"} << "a and %s";
        QTest::newRow("empty argument") << "[%s]" << QStringList{""} << "[]";
        QTest::newRow("percent alone is text")
            << "100% sure %s" << QStringList{"x"} << "100% sure x";
        QTest::newRow("percent at the end") << "50%" << QStringList{"x"} << "50%";
        QTest::newRow("long s is not an s")
            << "\u017f %\u017f %s" << QStringList{"x"} << "\u017f %\u017f x";
        // The first argument turns "%s" into "%", which holds no placeholder, so "s" goes unused.
        QTest::newRow("argument that empties the placeholder chain")
            << "%s" << QStringList{"%", "s"} << "%";
    }
    void formatMessageArgs()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(FormatMessageArgs(message, arguments), expected);
    }

    // Each table text throws its own class, and its arguments fill the placeholders. The bug
    // report text has none, so "x" is dropped.
    void raiseSuiteError_data()
    {
        QTest::addColumn<TSuiteMessage>("id");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("execute")
            << TSuiteMessage::ExecuteError << QStringList{"/bin/tracert x", "2"}
            << QByteArray(typeid(EExecuteError).name())
            << "Failed to execute program /bin/tracert x.  Error Code 2.\r\n\r\nPlease call "
               "technical support.";
        QTest::newRow("lookup") << TSuiteMessage::LookupError << QStringList{"Zip"}
                                << QByteArray(typeid(ELookupError).name())
                                << "Improperly defined lookup for Zip.";
        QTest::newRow("socket") << TSuiteMessage::SocketError << QStringList{"10053"}
                                << QByteArray(typeid(ESocketError).name())
                                << "10053: Software caused connection abort.  The server "
                                   "terminated the connection.  It is possible that the server "
                                   "has terminated.";
        QTest::newRow("cache") << TSuiteMessage::CacheDataset << QStringList{"Visits"}
                               << QByteArray(typeid(ECacheDataset).name())
                               << "Could not find cdsVisits";
        QTest::newRow("connect")
            << TSuiteMessage::ConnectionRefused << QStringList{"127.0.0.1", "9011"}
            << QByteArray(typeid(EConnectError).name())
            << "10061: Connection refused from server 127.0.0.1 on port 9011.  "
               "Verify that a server is available.";
        QTest::newRow("director") << TSuiteMessage::DirectorRefused
                                  << QStringList{"127.0.0.1", "9011"}
                                  << QByteArray(typeid(EDirectorError).name())
                                  << "10061: Director refused from server 127.0.0.1 on port 9011.  "
                                     "Verify that a server is available.";
        QTest::newRow("bug report") << TSuiteMessage::BugReport << QStringList{"x"}
                                    << QByteArray(typeid(EBugReport).name()) << "Bug report";
        QTest::newRow("file not found")
            << TSuiteMessage::FileNotFound << QStringList{"CVLCLIENT.EXE"}
            << QByteArray(typeid(EFileNotFound).name()) << "CVLCLIENT.EXE file could not be found.";
        QTest::newRow("asta open") << TSuiteMessage::AstaOpenError << QStringList{}
                                   << QByteArray(typeid(EAstaOpenError).name())
                                   << SuiteMessage(TSuiteMessage::AstaOpenError);
    }
    void raiseSuiteError()
    {
        QFETCH(TSuiteMessage, id);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, type);
        QFETCH(QString, expected);
        // The text is passed, not the id, so the class is chosen by matching the text.
        const Raised r = Catch(SuiteMessage(id), arguments);
        QCOMPARE(r.type, type);
        QCOMPARE(r.message, expected);
    }

    // Only an exact match picks a class. A trailing blank or a change of case gives a plain
    // Exception, as does the company login text, which belongs to no class. Its own text is still
    // formatted.
    void raiseSuiteErrorPlainException_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("table text with a blank after it")
            << "Bug report " << QStringList{} << "Bug report ";
        QTest::newRow("table text in other case") << "bug report" << QStringList{} << "bug report";
        QTest::newRow("login text belongs to no class")
            << SuiteMessage(TSuiteMessage::NoCompany) << QStringList{}
            << "You must key in a company.";
        QTest::newRow("own text completed") << "Disk %s full" << QStringList{"C"} << "Disk C full";
    }
    void raiseSuiteErrorPlainException()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const Raised r = Catch(message, arguments);
        QCOMPARE(r.type, QByteArray(typeid(Exception).name()));
        QCOMPARE(r.message, expected);
    }

    // The constructor stores the text as given and leaves %s unfilled, and what() returns it as
    // UTF-8.
    void exceptionsCarryTheirMessage()
    {
        try {
            throw ERTCError(QStringLiteral("Server said no: %s"));
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("Server said no: %s"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCcResources)
#include "tst_ccresources.moc"
