#pragma once

#include <stdexcept>
#include <string>

namespace cvl::net {

// A transfer that failed: a transport error, an error status or a refused certificate.
// Exceeded: it was ended by a bound in time or size (too slow, too large).
class TransferError : public std::runtime_error
{
public:
    explicit TransferError(const std::string& What, bool Exceeded = false)
        : std::runtime_error(What), exceeded_(Exceeded)
    {
    }
    bool Exceeded() const { return exceeded_; }

private:
    bool exceeded_ = false;
};

} // namespace cvl::net
