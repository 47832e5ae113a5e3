#pragma once

#include <QString>
#include <stdexcept>

namespace cvl::rpc {

// A remote call that ended without a result from the server. The texts are the pack's own.
class ERtcExecuteError : public std::runtime_error
{
public:
    explicit ERtcExecuteError(const char* message) : std::runtime_error(message) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

inline constexpr const char* kNoResponseText = "Error: Connection problems, no response received.";
inline constexpr const char* kTimedOutText = "Error: Connection problems, response timed out.";
inline constexpr const char* kTerminatingText = "Error: Application Terminating.";
inline constexpr const char* kUnknownMessageText = "Error: Unknown message received.";
inline constexpr const char* kConnectionProblemsText = "Error: Connection problems.";

// The module was used against its rules (a setting out of range, a batch call outside a batch).
class ERtcModuleError : public std::runtime_error
{
public:
    explicit ERtcModuleError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

} // namespace cvl::rpc
