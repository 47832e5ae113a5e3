/*
 * Opens shared libraries on first use and resolves functions in them. Library keeps one handle per
 * soname in a static map under a mutex; LazySymbol and PreloadLibrary both go through it, and
 * PreloadLibrary turns any failure into false.
 */
#include "platform/os/LazyLibrary.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace cvl::os {

namespace {

void* Library(const char* soname)
{
    static std::mutex lock;
    static std::map<std::string, void*> opened;
    // The lock is held through dlopen, so concurrent first uses of one soname share a single
    // handle.
    const std::lock_guard<std::mutex> guard(lock);
    auto it = opened.find(soname);
    if (it != opened.end())
        return it->second;
    // Never closed: these libraries keep state and exit handlers of their own.
    void* const handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("Cannot load ") + soname + ": " +
                                 (why != nullptr ? why : "unknown error"));
    }
    // Only successes are recorded, so after a failure the next call tries dlopen again.
    opened.emplace(soname, handle);
    return handle;
}

} // namespace

void* LazySymbol(const char* library, const char* name)
{
    void* const handle = Library(library);
    ::dlerror();
    void* const symbol = ::dlsym(handle, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("Cannot find ") + name + " in " + library);
    return symbol;
}

bool PreloadLibrary(const char* library) noexcept
{
    try {
        return Library(library) != nullptr;
    } catch (...) {
        return false;
    }
}

} // namespace cvl::os
