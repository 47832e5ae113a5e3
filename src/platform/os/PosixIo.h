#pragma once

#include <QString>
#include <cstddef>

namespace cvl::os {

// The system's text for an errno value.
QString SystemError(int error);

// How one input or output step of the platform layer ended: Ok, or the reason for the user and,
// where the system gave one, its errno value (0 otherwise).
struct [[nodiscard]] IoResult
{
    bool Ok = false;
    int Code = 0;
    QString Why;

    static IoResult Succeeded() { return {true, 0, {}}; }
    static IoResult Failed(const QString& why, int code = 0) { return {false, code, why}; }
    // A failure whose reason is the system's text for `code`.
    static IoResult FromErrno(int code) { return Failed(SystemError(code), code); }
};

// Writes all of `data`, again after an interrupted call; false with errno set when the system
// wrote less.
bool WriteAll(int fd, const char* data, std::size_t size);

} // namespace cvl::os
