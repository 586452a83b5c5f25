// Back ends chosen from a table: each service lists its drivers once, {name, create}, the real one
// first, and one environment variable names another (as TARVO_VIDEO=headless does).
#pragma once
#include <strings.h>

#include <cstddef>
#include <cstdlib>

namespace plat {

template <typename Create>
struct Driver {
    const char* name;
    Create create;
};

// The driver of that name (any case), nullptr when the table has none.
template <typename Create, size_t N>
const Driver<Create>* FindDriver(const Driver<Create> (&table)[N], const char* name)
{
    if (!name) return nullptr;
    for (const Driver<Create>& d : table) {
        if (strcasecmp(d.name, name) == 0) return &d;
    }
    return nullptr;
}

// The driver the environment variable names; the first (real) one when it is unset or names none.
template <typename Create, size_t N>
const Driver<Create>& ChooseDriver(const Driver<Create> (&table)[N], const char* variable)
{
    const Driver<Create>* chosen = FindDriver(table, std::getenv(variable));
    return chosen ? *chosen : table[0];
}

}  // namespace plat
