#include "platform/rpc/Handshake.h"

#include "platform/rpc/ProtocolError.h"

namespace cvl::rpc {

struct ClientHandshake::Private
{
};
struct ServerHandshake::Private
{
    QByteArray id;
};

ClientHandshake::ClientHandshake(QByteArrayView, SessionOptions) : d_(std::make_unique<Private>())
{
}
ClientHandshake::~ClientHandshake() = default;
QByteArray ClientHandshake::Finish(QByteArrayView)
{
    throw ProtocolError("not built yet");
}
SecureSession ClientHandshake::TakeSession()
{
    throw ProtocolError("not built yet");
}

ServerHandshake::ServerHandshake(QByteArrayView, SessionOptions) : d_(std::make_unique<Private>())
{
}
ServerHandshake::~ServerHandshake() = default;
QByteArray ServerHandshake::Reply(QByteArrayView)
{
    throw ProtocolError("not built yet");
}
const QByteArray& ServerHandshake::SessionId() const
{
    return d_->id;
}
SecureSession ServerHandshake::Finish(QByteArrayView)
{
    throw ProtocolError("not built yet");
}

} // namespace cvl::rpc
