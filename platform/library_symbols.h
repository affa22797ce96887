// Libraries loaded when first needed rather than when a program starts
// (dlopen): the loading and the binding of their functions into a table of
// pointers typed from the library's own headers.
#pragma once

#include <dlfcn.h>

#include <string>

namespace pst {

// Loads the library file for good (its functions bound at once, its symbols
// kept to itself); nullptr with the loader's reason when it cannot.
inline void* OpenLibrary(const std::string& file, std::string& reason) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        reason = text != nullptr ? text : "unknown error";
    }
    return handle;
}

// Looks name up in the library and the ones it loaded into slot; the first
// name not found is kept in missing.
template <typename Pointer>
void BindLibrarySymbol(void* handle, const char* name, Pointer& slot, std::string& missing) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr && missing.empty()) missing = name;
    slot = reinterpret_cast<Pointer>(address);
}

}  // namespace pst
