// For the shims that load a library at its first use (dlopen) rather than at start.
#pragma once

#include <dlfcn.h>

#include <mutex>

namespace platform::ondemand {

// Sets `function` to the library's function of that name; false when the library has none.
template <typename F>
bool bind(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// The functions of the library `soname`, opened and bound by `bindAll(library, api)` at the first
// call; `api.loaded` is false when the library or one of its functions is missing. The library
// stays loaded until the process ends: what it hands out may outlive any owner here.
template <typename Api, typename BindAll>
const Api& loadOnce(const char* soname, BindAll bindAll) {
    static Api api;
    static std::once_flag once;
    std::call_once(once, [&] {
        if (void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) api.loaded = bindAll(library, api);
    });
    return api;
}

}  // namespace platform::ondemand
