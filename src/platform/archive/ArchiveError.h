#pragma once

#include <stdexcept>

namespace cvl::archive {

// Any failure to read or unpack an archive: missing, damaged, wrong password, unwritable target.
class ArchiveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace cvl::archive
