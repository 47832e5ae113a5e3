/*
 * Defines the remotable base class's virtual destructor out of line.
 */
#include "platform/soap/Remotable.h"

namespace cvl::soap {

TRemotable::~TRemotable() = default;

} // namespace cvl::soap
