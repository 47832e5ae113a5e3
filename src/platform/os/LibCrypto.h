#pragma once

#include "platform/os/LazyLibrary.h"

#include <openssl/opensslv.h>

#define CVL_LIBCRYPTO_STRINGIFY2(x) #x
#define CVL_LIBCRYPTO_STRINGIFY(x) CVL_LIBCRYPTO_STRINGIFY2(x)

namespace cvl::os {

// OpenSSL's libcrypto of the major version the headers describe, as the loader would have picked
// it; opened when first needed (see LazyLibrary.h).
inline constexpr const char* kLibCrypto =
    "libcrypto.so." CVL_LIBCRYPTO_STRINGIFY(OPENSSL_VERSION_MAJOR);

} // namespace cvl::os

// libcrypto's function `fn`, with the type its OpenSSL header declares.
#define CVL_LIBCRYPTO(fn) CVL_LAZY_FUNCTION(::cvl::os::kLibCrypto, fn)
