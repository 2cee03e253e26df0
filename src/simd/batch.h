// What compiled code is, as the lane loops run it: steps over whole rows of
// lanes, and one batch of them with plain pointers, so that code built for
// a newer CPU calls no library code that the rest of the program shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stackvm {

// The most lanes a batch can have.
inline constexpr std::size_t max_width = 256;

// The loops take lanes this many at a time, as many as an AVX-512 vector
// holds; compile makes a batch as wide as a whole number of them when it can.
inline constexpr std::size_t lane_group = 16;

// What a step does to whole rows of lanes. dst and src name slots of the
// stack; k is a constant that a NUM supplied.
enum class kernel : std::uint8_t {
  set,   // dst = k
  copy,  // dst = src
  neg,   // dst = -dst
  add,   // dst = dst + src, and likewise for the four below
  sub,
  mul,
  div,
  mod,
  addk,  // dst = dst + k, where NUM k came just before ADD; likewise below
  subk,
  mulk,
  divk,
  modk,
};

struct step {
  kernel op;
  std::uint32_t dst;
  std::uint32_t src;
  std::int32_t k;
};

struct batch {
  const step* code;
  std::size_t steps;
  std::int32_t* rows;  // slot k's row starts at rows + k * stride
  std::size_t stride;
  std::size_t count;     // the lanes to run, at most stride
  std::uint8_t* failed;  // set for each of the count lanes: nonzero if it failed
};

// After a batch ran, what each of its count lanes came to: its outcome (0,
// or the code of the failure its flag tells, doom where the flag tells
// none) and its result (the row's value, 0 for a failed lane). Returns
// whether any lane's flag is unclear, for the tracer to settle.
using settle_fn = bool (*)(const std::uint8_t* flags, const std::int32_t* row, std::size_t count, std::uint8_t doom,
                           std::uint8_t* outcomes, std::int32_t* results);

namespace simd {

// Runs a batch of fewer than lane_group lanes a lane at a time, each
// setting its own failure byte: for so few, clearing and copying vectors of
// wide flags cost more than the run. Built once, for the baseline.
void run_lane_by_lane(const batch& b);

}  // namespace simd
}  // namespace stackvm
