#pragma once

#include <stdexcept>

namespace cvl::net {

// A transfer that failed: a transport error, an error status or a refused certificate.
class TransferError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace cvl::net
