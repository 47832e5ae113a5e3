#include "platform/rpc/Codec.h"

#include "platform/rpc/ProtocolError.h"

namespace cvl::rpc {

QByteArray Encode(const Value&)
{
    throw ProtocolError("Codec not built yet");
}

Value Decode(QByteArrayView)
{
    throw ProtocolError("Codec not built yet");
}

} // namespace cvl::rpc
