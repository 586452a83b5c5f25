#include "platform/kernel/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

struct Opened {
    const char* soname;
    void* handle;
};

std::mutex& OpenMutex()
{
    static std::mutex* m = new std::mutex;  // calls may come from threads that outlive statics
    return *m;
}

// A handful of libraries at most; a failed open is remembered too (handle null).
Opened gOpened[16];
int gOpenedCount = 0;

void* Open(const char* soname)
{
    std::lock_guard<std::mutex> lock(OpenMutex());
    for (int i = 0; i < gOpenedCount; ++i)
        if (std::strcmp(gOpened[i].soname, soname) == 0) return gOpened[i].handle;
    void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (gOpenedCount < int(sizeof gOpened / sizeof gOpened[0])) gOpened[gOpenedCount++] = Opened{soname, handle};
    return handle;
}

}  // namespace

void* LazyLibrarySymbol(const char* soname, const char* symbol)
{
    void* handle = Open(soname);
    return handle ? dlsym(handle, symbol) : nullptr;
}

bool LazyLibraryAvailable(const char* soname) { return Open(soname) != nullptr; }

void LazyLibraryMissingSymbol(const char* soname, const char* symbol)
{
    std::fprintf(stderr, "%s: cannot call %s (%s)\n", soname, symbol,
                 Open(soname) ? "no such symbol" : "the library cannot be opened");
    std::abort();
}

}  // namespace plat
