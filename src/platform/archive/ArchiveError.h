#pragma once

#include <QString>
#include <stdexcept>

namespace cvl::archive {

// Any failure to read or unpack an archive: missing, damaged, wrong password, unwritable target.
class ArchiveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws ArchiveError with `text`.
[[noreturn]] inline void Fail(const QString& text)
{
    throw ArchiveError(text.toStdString());
}

} // namespace cvl::archive
