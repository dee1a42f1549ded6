// Processor features that the SIMD paths choose by, read with a single
// CPUID instruction. On a virtual machine every CPUID traps to the
// hypervisor (about 5 µs each on the machines this runs on), and libgcc's
// whole feature scan behind __builtin_cpu_supports issues a score of them
// at every process start, a tenth of a short run's start-up.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace fenvista {

inline bool CpuHasSsse3() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Leaf 1 exists on every x86-64 processor; SSSE3 needs no operating
  // system support beyond the SSE state that x86-64 always enables.
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  return (c & bit_SSSE3) != 0;
#else
  return false;
#endif
}

}  // namespace fenvista
