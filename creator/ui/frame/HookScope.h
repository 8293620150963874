#pragma once
// Sets a process-wide test hook for the lifetime of the scope and puts the
// previous one back. Set is the hook's setter, which returns the previous.
#include <utility>

namespace lumo {

template <typename Hook, Hook (*Set)(Hook)>
class HookScope {
public:
    explicit HookScope(Hook hook) : previous_(Set(std::move(hook))) {}
    ~HookScope() { Set(std::move(previous_)); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    Hook previous_;
};

}  // namespace lumo
