// Shared libraries that only some programs need (movies, compressed sounds, MIDI) are opened on
// their first call instead of with the program: loading and relocating them and the libraries
// they pull in took about a third of a second before the program's first line ran.
#pragma once
#include <atomic>

namespace plat {

// Opens the library by its soname once (thread-safe) and returns the symbol; null when the
// library or the symbol is missing.
void* LazyLibrarySymbol(const char* soname, const char* symbol);
// Opens the library now; false when it cannot be opened. Callers test this before their first
// call so that a missing library fails the feature instead of the process.
bool LazyLibraryAvailable(const char* soname);
[[noreturn]] void LazyLibraryMissingSymbol(const char* soname, const char* symbol);

template <class Fn>
class LazyFunction;

// Stands in for a C function of a lazily opened library under the function's own name.
template <class R, class... A>
class LazyFunction<R (*)(A...)> {
public:
    constexpr LazyFunction(const char* soname, const char* name) : soname_(soname), name_(name) {}
    R operator()(A... args) const
    {
        R (*fn)(A...) = fn_.load(std::memory_order_acquire);
        if (!fn) {
            fn = reinterpret_cast<R (*)(A...)>(LazyLibrarySymbol(soname_, name_));
            if (!fn) LazyLibraryMissingSymbol(soname_, name_);
            fn_.store(fn, std::memory_order_release);
        }
        return fn(args...);
    }

private:
    const char* soname_;
    const char* name_;
    mutable std::atomic<R (*)(A...)> fn_{nullptr};
};

}  // namespace plat

// Declares, inside namespace plat, a stand-in that hides the global C function of the same name.
// Attributes such as alloc_size are not part of the pointer's type, which is all it keeps.
#define TARVO_LAZY_FUNCTION(soname, name)                                                                 \
    _Pragma("GCC diagnostic push")                                                                        \
        _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"") inline LazyFunction<decltype(&::name)> \
            name{soname, #name};                                                                          \
    _Pragma("GCC diagnostic pop")
