// The executor's loops over rows of lanes, built once for each instruction
// set from the same source and the same lane rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa.h"
#include "machine.h"

namespace stackvm {

// One batch as the loops see it: plain pointers, so that code built for a
// newer CPU calls no library code that the rest of the program shares.
struct batch {
  const step* code;
  std::size_t steps;
  std::int32_t* rows;  // slot k's row starts at rows + k * stride
  std::size_t stride;
  std::size_t count;     // the lanes to run, at most stride
  std::uint8_t* failed;  // set for each of the count lanes: nonzero if it failed
};

// The loops take lanes this many at a time, as many as an AVX-512 vector
// holds; compile makes a batch as wide as a whole number of them when it can.
inline constexpr std::size_t lane_group = 16;

using batch_runner = void (*)(const batch&);

namespace kernels_baseline {
void run(const batch& b);
// A batch of fewer than lane_group lanes, one lane at a time.
void run_few(const batch& b);
}  // namespace kernels_baseline
namespace kernels_avx2 { void run(const batch& b); }
namespace kernels_avx512 { void run(const batch& b); }

// The loops built for v.
batch_runner kernels_for(isa v);

}  // namespace stackvm
