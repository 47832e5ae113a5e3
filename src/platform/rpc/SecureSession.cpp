#include "platform/rpc/SecureSession.h"

#include "platform/rpc/ProtocolError.h"

namespace cvl::rpc {

SecureSession::SecureSession(bool client, SessionOptions options, QByteArray id,
                             QByteArray sendCipherKey, QByteArray sendTagKey,
                             QByteArray receiveCipherKey, QByteArray receiveTagKey)
    : client_(client), options_(options), id_(std::move(id)),
      sendCipherKey_(std::move(sendCipherKey)), sendTagKey_(std::move(sendTagKey)),
      receiveCipherKey_(std::move(receiveCipherKey)), receiveTagKey_(std::move(receiveTagKey))
{
}
SecureSession::SecureSession(SecureSession&&) noexcept = default;
SecureSession& SecureSession::operator=(SecureSession&&) noexcept = default;
SecureSession::~SecureSession() = default;
QByteArray SecureSession::Seal(QByteArrayView)
{
    throw ProtocolError("not built yet");
}
QByteArray SecureSession::Open(QByteArrayView)
{
    throw ProtocolError("not built yet");
}
QByteArray SecureSession::PeekSessionId(QByteArrayView)
{
    return {};
}
void SecureSession::Wipe() {}

} // namespace cvl::rpc
