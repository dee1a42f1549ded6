// The number of processor cores this process may run on: the default
// number of worker threads of the front-ends.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace fenvista {

// The cores of the process's affinity set (what taskset or a container's
// cpuset leaves it), else those of the machine; at least 1.
inline int CoreCount() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace fenvista
