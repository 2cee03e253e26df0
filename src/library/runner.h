// One thread's runs of compiled programs over arrays of values, with the
// outcome of each run: the rows of the stack and the tracer's stack are the
// runner's own, reused from one program to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/program.h"
#include "machine.h"
#include "simd/implementation.h"

namespace stackvm::library {

class runner {
 public:
  explicit runner(const simd::implementation& simd = simd::best()) : simd_(&simd) {}

  // Runs p once for each of the n values: the result of each, 0 where it
  // fails, and its outcome, a failure's code (0 for none). values may be
  // results.
  void run(const program& p, const std::int32_t* values, std::size_t n, std::int32_t* results, std::uint8_t* outcomes);

 private:
  // A batch of count values, at most the stride, through the code, on rows
  // of that stride.
  void run_batch(const program& p, std::int32_t* rows, const std::int32_t* values, std::size_t count,
                 std::size_t stride, std::int32_t* results, std::uint8_t* outcomes);

  // Room for the rows of a short program over few values in the runner
  // itself, so that a call on a handful of values allocates nothing.
  static constexpr std::size_t inline_row_values = 4096;

  const simd::implementation* simd_;
  alignas(row_alignment) std::int32_t inline_rows_[inline_row_values];
  std::vector<std::int32_t, row_allocator<std::int32_t>> rows_;
  std::uint8_t flags_[max_width];
  std::int32_t kept_[max_width];  // a batch's values, where results overlap them
  std::vector<std::int32_t> stack_;  // the tracer's
};

}  // namespace stackvm::library
