// Feeds arbitrary bytes to every place where the session code reads what a peer sent: the
// server's reading of a hello, the client's reading of a reply, the server's reading of a finish
// and the opening of a sealed message. Each must refuse with ProtocolError; none may accept.

#include "platform/rpc/Handshake.h"
#include "platform/rpc/ProtocolError.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace cvl::rpc;

namespace {

struct Established
{
    SecureSession client;
    SecureSession server;
};

Established& Sessions()
{
    static Established* sessions = [] {
        ClientHandshake c("fuzz key");
        ServerHandshake s("fuzz key");
        const QByteArray finish = c.Finish(s.Reply(c.Hello()));
        SecureSession server = s.Finish(finish);
        return new Established{c.TakeSession(), std::move(server)};
    }();
    return *sessions;
}

template <typename F> void MustRefuse(const char* what, F f)
{
    try {
        f();
    } catch (const ProtocolError&) {
        return;
    }
    std::fprintf(stderr, "%s accepted forged input\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(data, static_cast<qsizetype>(size));
    Established& s = Sessions();
    MustRefuse("server open", [&] { s.server.Open(input); });
    MustRefuse("client open", [&] { s.client.Open(input); });
    // A hello is only refused when malformed; a well-formed one (any 32-byte key) gets a reply.
    try {
        ServerHandshake(QByteArray("fuzz key")).Reply(input);
    } catch (const ProtocolError&) {
    }
    ClientHandshake client("fuzz key");
    MustRefuse("client finish", [&] { client.Finish(input); });
    ServerHandshake server("fuzz key");
    server.Reply(client.Hello());
    MustRefuse("server finish", [&] { server.Finish(input); });
    return 0;
}
