// The director test server: answers "dmSocket.LoginAuthenticate" on 127.0.0.1 from a JSON file of
// accounts. Usage: director_peer --accounts FILE [--port N] [--calls FILE] [--bare]
// The chosen port is the first line on standard output.

#include "DirectorService.h"
#include "foundation/Exception.h"
#include "foundation/InstallSettings.h"
#include "platform/rpc/HttpServer.h"
#include "platform/rpc/ServerModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <exception>

// Runs a local test server that answers the "dmSocket.LoginAuthenticate" call from accounts loaded
// from a JSON file. It parses the options, loads the service, and validates the port and the
// secure key. It then registers that one handler on a ServerModule, attaches the module to an
// HttpServer and runs the Qt event loop. The bound port is printed and flushed as the first line
// on standard output, so a parent process can read it. Any setup error is reported on standard
// error and the program returns 1.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption accountsOption(QStringLiteral("accounts"),
                                            QStringLiteral("JSON file of accounts."),
                                            QStringLiteral("file"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption callsOption(QStringLiteral("calls"),
                                         QStringLiteral("Append each call's parameters here."),
                                         QStringLiteral("file"));
    const QCommandLineOption bareOption(
        QStringLiteral("bare"), QStringLiteral("No compression or encryption (benchmarks only)."));
    const QCommandLineOption keyOption(
        QStringLiteral("key-hex"),
        QStringLiteral("Secure key as 16 hexadecimal digits instead of install.ini's KeyB."),
        QStringLiteral("hex"));
    parser.addOptions({accountsOption, portOption, callsOption, bareOption, keyOption});
    // QCommandLineParser::process handles --help and unknown options itself and ends the program
    // there, before the try block runs.
    parser.process(app);

    try {
        if (!parser.isSet(accountsOption))
            throw std::runtime_error("--accounts is required");
        DirectorService service;
        service.Load(parser.value(accountsOption));
        service.SetCallLog(parser.value(callsOption));

        bool portOk = false;
        // toUInt rejects text that is not a number, and the range check rejects values like 65536,
        // so the cast to quint16 below never truncates.
        const uint port = parser.value(portOption).toUInt(&portOk);
        if (!portOk || port > 65535)
            throw std::runtime_error("--port must be 0..65535");

        QByteArray key;
        if (parser.isSet(keyOption)) {
            key = QByteArray::fromHex(parser.value(keyOption).toLatin1());
            // Sixteen hex digits decode to eight bytes; fourteen digits would give seven bytes and
            // be rejected here.
            if (key.size() != 8)
                throw std::runtime_error("--key-hex must be 16 hexadecimal digits");
        } else {
            key = cvl::InstallHexKey(QStringLiteral("Keys"), QStringLiteral("KeyB"), 8);
        }

        cvl::rpc::ServerModule module;
        module.SetModuleFileName("/SocketDM");
        module.SetSecureKey(key);
        if (parser.isSet(bareOption))
            module.SetOptions({false, false, false});
        module.RegisterFunction(QStringLiteral("dmSocket.LoginAuthenticate"),
                                [&service](const cvl::rpc::Record& params) {
                                    return service.LoginAuthenticate(params);
                                });
        cvl::rpc::HttpServer server;
        module.Attach(server);
        if (!server.Listen(static_cast<quint16>(port)))
            throw std::runtime_error(server.ErrorString().toStdString());
        // With --port 0, Port() reports the port the server actually picked, not zero.
        std::printf("%u\n", static_cast<unsigned>(server.Port()));
        // Standard output to a pipe is buffered, so without this flush a reader could wait for the
        // port line while exec() blocks.
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "director_peer: %s\n", e.what());
        return 1;
    }
}
