#pragma once

// OpenSSL's libcrypto is opened when it is first needed rather than by the loader at program
// start: mapping and relocating it is a noticeable part of a small program's start-up, and a
// program often needs it only later, at its first remote call or cipher operation.
namespace cvl::os {

// The address of the named libcrypto function. Throws std::runtime_error when the library or the
// function cannot be found.
void* LibCryptoSymbol(const char* name);

template <typename F> F LibCryptoFunction(const char* name)
{
    return reinterpret_cast<F>(LibCryptoSymbol(name));
}

} // namespace cvl::os

// libcrypto's function `fn`, with the type its OpenSSL header declares; looked up once per place
// of use.
#define CVL_LIBCRYPTO(fn)                                                                          \
    ([] {                                                                                          \
        static const auto function = ::cvl::os::LibCryptoFunction<decltype(&::fn)>(#fn);           \
        return function;                                                                           \
    }())
