#pragma once

#include <QString>
#include <stdexcept>

namespace cvl::rpc {

// Any input the pack refuses: a malformed, truncated, oversized or tampered message, a failed
// handshake, a value read as the wrong type. The text is UTF-8.
class ProtocolError : public std::runtime_error
{
public:
    explicit ProtocolError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit ProtocolError(const char* message) : std::runtime_error(message) {}

    QString Message() const { return QString::fromUtf8(what()); }
};

} // namespace cvl::rpc
