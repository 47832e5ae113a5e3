#include "platform/rpc/Isaac.h"

namespace cvl::rpc {

Isaac::Isaac() {}
Isaac::Isaac(QByteArrayView) {}
Isaac::~Isaac() = default;
std::uint32_t Isaac::Next()
{
    return 0;
}
void Isaac::Apply(char*, qsizetype) {}
void Isaac::Init(bool) {}
void Isaac::Generate() {}

} // namespace cvl::rpc
