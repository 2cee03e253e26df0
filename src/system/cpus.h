// How many threads can run at once, which sets how many workers serve by
// default, in the filter and the library alike.
#pragma once

namespace stackvm {

// The most workers anything starts, as -j takes them.
inline constexpr unsigned most_jobs = 1024;

// The CPUs this process may run on; where the system cannot say, those
// online; at least 1 and at most most_jobs.
unsigned available_cpus();

// One worker per available CPU, where there are enough of them; else 1.
unsigned default_jobs();

}  // namespace stackvm
