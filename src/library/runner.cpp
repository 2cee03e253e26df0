#include "library/runner.h"

#include <algorithm>
#include <array>

#include "tracer.h"

namespace stackvm::library {

void runner::run(const program& p, const std::int32_t* values, std::size_t n, std::int32_t* results,
                 std::uint8_t* outcomes) {
  const compiled& c = p.c;
  if (c.doomed && c.code.empty()) {
    // Every run meets the same failure, and none can fail before it.
    std::fill_n(results, n, 0);
    std::fill_n(outcomes, n, static_cast<std::uint8_t>(c.doomed_by));
    return;
  }
  // Rows no wider than the values need: few values need few lanes.
  const std::size_t stride = std::min(c.width(), (n + lane_group - 1) / lane_group * lane_group);
  const std::size_t room = c.slots() * stride;
  std::int32_t* rows = inline_rows_;
  if (room > inline_row_values) {
    if (rows_.size() < room) rows_.resize(room);
    rows = rows_.data();
  }
  for (std::size_t at = 0; at < n; at += stride) {
    const std::size_t count = std::min(stride, n - at);
    run_batch(p, rows, values + at, count, stride, results + at, outcomes + at);
  }
}

void runner::run_batch(const program& p, std::int32_t* rows, const std::int32_t* values, std::size_t count,
                       std::size_t stride, std::int32_t* results, std::uint8_t* outcomes) {
  const compiled& c = p.c;
  std::copy_n(values, count, rows);
  // The loops run whole groups of lanes where the stride allows: the input
  // row's lanes past count are given a value, and every other row is
  // written across them before it is read.
  if (stride % lane_group == 0) std::fill(rows + count, rows + (count + lane_group - 1) / lane_group * lane_group, 0);
  // Where results are the values, an unclear lane's value, which the tracer
  // needs, is written over before it is traced: kept aside, then.
  const auto at = [](const void* a) { return reinterpret_cast<std::uintptr_t>(a); };
  const bool overlap = at(results) < at(values + count) && at(values) < at(results + count);
  if (overlap) std::copy_n(values, count, kept_);
  const std::int32_t* inputs = overlap ? kept_ : values;
  // A doomed program's code runs too: it stops where every run fails, and
  // a run may fail sooner, in a way of its own.
  const batch b{c.code.data(), c.code.size(), rows, stride, count, flags_};
  if (count < lane_group) {
    simd::run_lane_by_lane(b);
  } else {
    simd_->run(b);
  }
  const std::int32_t* row = rows + std::size_t{c.result_slot} * stride;
  if (!simd_->settle(flags_, row, count, static_cast<std::uint8_t>(c.doomed_by), outcomes, results)) return;
  for (std::size_t i = 0; i < count; ++i) {
    if (!unclear_flag(flags_[i])) continue;
    const traced t = trace(p.b, inputs[i], stack_);
    outcomes[i] = static_cast<std::uint8_t>(t.why);
    results[i] = 0;
  }
}

}  // namespace stackvm::library
