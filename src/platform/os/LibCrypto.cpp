#include "platform/os/LibCrypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <stdexcept>
#include <string>

namespace cvl::os {

namespace {

#define CVL_STRINGIFY2(x) #x
#define CVL_STRINGIFY(x) CVL_STRINGIFY2(x)
// The library of the major version the headers describe, as the loader would have picked it.
constexpr const char* kLibCrypto = "libcrypto.so." CVL_STRINGIFY(OPENSSL_VERSION_MAJOR);

void* Library()
{
    // Never closed: OpenSSL keeps state and exit handlers of its own.
    static void* const handle = [] {
        void* h = ::dlopen(kLibCrypto, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char* why = ::dlerror();
            throw std::runtime_error(std::string("Cannot load ") + kLibCrypto + ": " +
                                     (why != nullptr ? why : "unknown error"));
        }
        return h;
    }();
    return handle;
}

} // namespace

void* LibCryptoSymbol(const char* name)
{
    void* const library = Library();
    ::dlerror();
    void* const symbol = ::dlsym(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("Cannot find ") + name + " in " + kLibCrypto);
    return symbol;
}

} // namespace cvl::os
