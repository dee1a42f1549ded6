// Opening a system library by name at run time, for the writers whose
// library is optional (WebP, AVIF).
#pragma once

#include <span>

namespace fenvista::writers {

// The dlopen handle of the first of names that loads, or nullptr when none
// does. A library that is used is never closed: it stays loaded for the
// rest of the process, so symbols taken from it stay valid.
void* OpenFirstLibrary(std::span<const char* const> names) noexcept;

// Lets go of a library from OpenFirstLibrary that lacks what was looked
// for, so that it does not stay loaded for nothing.
void CloseLibrary(void* library) noexcept;

// The address of symbol in library, or nullptr.
void* FindSymbol(void* library, const char* symbol) noexcept;

}  // namespace fenvista::writers
