#pragma once

// Large libraries that only some commands need (OpenSSL's libcrypto, libcurl, libssh) are opened
// when first used rather than by the loader at program start: mapping and relocating them and
// their own dependencies is a noticeable part of a small program's start-up.
namespace cvl::os {

inline constexpr const char* kLibCurl = "libcurl.so.4";
inline constexpr const char* kLibSsh = "libssh.so.4";

// The address of the named function of the shared library (a soname such as "libcurl.so.4"),
// which is opened once and never closed. Throws std::runtime_error when the library or the
// function cannot be found.
void* LazySymbol(const char* library, const char* name);

// Opens the library ahead of its first use, from any thread; a use meanwhile waits for it. False
// when it cannot be opened, which its first use then reports.
bool PreloadLibrary(const char* library) noexcept;

} // namespace cvl::os

// The function `fn` of `library`, with the type its header declares; looked up once per place of
// use.
#define CVL_LAZY_FUNCTION(library, fn)                                                             \
    ([] {                                                                                          \
        static const auto function =                                                               \
            reinterpret_cast<decltype(&::fn)>(::cvl::os::LazySymbol(library, #fn));                \
        return function;                                                                           \
    }())

#define CVL_LIBCURL(fn) CVL_LAZY_FUNCTION(::cvl::os::kLibCurl, fn)
#define CVL_LIBSSH(fn) CVL_LAZY_FUNCTION(::cvl::os::kLibSsh, fn)
