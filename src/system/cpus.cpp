#include "system/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace stackvm {

namespace {

// One worker per CPU, where there are enough of them: the input stage is a
// thread of its own, and on fewer CPUs it takes from the workers as much as
// they give back.
constexpr unsigned fewest_cpus_for_workers = 3;

}  // namespace

// The CPUs this process may run on, which is as many workers as can run at
// once; where the system cannot say, those online.
unsigned available_cpus() {
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return std::min(static_cast<unsigned>(CPU_COUNT(&set)), most_jobs);
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(std::min<long>(online, most_jobs)) : 1;
}

unsigned default_jobs() {
  unsigned cpus = available_cpus();
  return cpus >= fewest_cpus_for_workers ? cpus : 1;
}

}  // namespace stackvm
