/*
 * Wraps dlopen, dlsym and dlclose, keeping no state: the caller holds the handle.
 */
#include "raster/writers/shared_library.h"

#include <dlfcn.h>

namespace fenvista::writers {

void* OpenFirstLibrary(std::span<const char* const> names) noexcept {
  for (const char* name : names) {
    // RTLD_NOW makes a library with unresolved symbols fail here, so the next name is tried, not
    // at a later call.
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

void CloseLibrary(void* library) noexcept { dlclose(library); }

void* FindSymbol(void* library, const char* symbol) noexcept { return dlsym(library, symbol); }

}  // namespace fenvista::writers
