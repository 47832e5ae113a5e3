// Feeds arbitrary bytes to the codec. Anything it accepts must encode back to exactly the same
// bytes (the format has one spelling per value); anything else must be a ProtocolError.

#include "platform/rpc/Codec.h"
#include "platform/rpc/ProtocolError.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(data, static_cast<qsizetype>(size));
    cvl::rpc::Value value;
    try {
        value = cvl::rpc::Decode(input);
    } catch (const cvl::rpc::ProtocolError&) {
        return 0;
    }
    const QByteArray again = cvl::rpc::Encode(value);
    if (QByteArrayView(again) != input) {
        std::fprintf(stderr, "decoded value encodes differently: %s\n", again.toHex().constData());
        std::abort();
    }
    if (cvl::rpc::Decode(again) != value) {
        std::fprintf(stderr, "value changed on the second round\n");
        std::abort();
    }
    return 0;
}
