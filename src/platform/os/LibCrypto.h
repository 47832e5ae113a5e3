#pragma once

#include "platform/os/LazyLibrary.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/kdf.h>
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

namespace cvl::os {

// Frees a libcrypto object with its own free function, reached through the lazy loader.
template <typename T> struct LibCryptoFree;

#define CVL_LIBCRYPTO_FREE(Type, fn)                                                               \
    template <> struct LibCryptoFree<Type>                                                         \
    {                                                                                              \
        void operator()(Type* p) const { CVL_LIBCRYPTO(fn)(p); }                                   \
    };
CVL_LIBCRYPTO_FREE(EVP_MD, EVP_MD_free)
CVL_LIBCRYPTO_FREE(EVP_MD_CTX, EVP_MD_CTX_free)
CVL_LIBCRYPTO_FREE(EVP_PKEY, EVP_PKEY_free)
CVL_LIBCRYPTO_FREE(EVP_PKEY_CTX, EVP_PKEY_CTX_free)
CVL_LIBCRYPTO_FREE(EVP_MAC, EVP_MAC_free)
CVL_LIBCRYPTO_FREE(EVP_MAC_CTX, EVP_MAC_CTX_free)
CVL_LIBCRYPTO_FREE(EVP_KDF, EVP_KDF_free)
CVL_LIBCRYPTO_FREE(EVP_KDF_CTX, EVP_KDF_CTX_free)
CVL_LIBCRYPTO_FREE(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free)
#undef CVL_LIBCRYPTO_FREE

// An owned libcrypto object, e.g. LibCryptoPtr<EVP_MD_CTX>.
template <typename T> using LibCryptoPtr = std::unique_ptr<T, LibCryptoFree<T>>;

} // namespace cvl::os
