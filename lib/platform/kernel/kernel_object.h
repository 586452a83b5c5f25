// Internal: the common base of every kernel object behind a HANDLE.
#pragma once
#include "platform/kernel/handles.h"

namespace plat::detail {

class KernelObject {
public:
    enum class Kind { Event, Thread, File };
    explicit KernelObject(Kind kind) : kind_(kind) {}
    virtual ~KernelObject() = default;
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

inline KernelObject* FromHandle(HANDLE handle)
{
    if (handle == nullptr || handle == D_INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<KernelObject*>(handle);
}

}  // namespace plat::detail
