// The baseline implementation, for any CPU of the target: what x86-64
// promises, SSE2, or plain bytes elsewhere. It needs no target region.
#include "simd/generic/headers.h"

namespace stackvm::simd {
namespace baseline {
namespace {

#include "simd/generic/masks.h"
#include "simd/generic/numbers.h"
#include "simd/baseline/bytes.h"
#include "simd/generic/kernels.h"

parsed parse(const char* p, const char* end, std::int32_t* out, std::size_t max) {
  // The words of digits are read little-endian; elsewhere the scanner's own
  // item-by-item path takes every integer.
  if constexpr (std::endian::native != std::endian::little) return {p, 0, 0};
  return parse_runs(p, end, out, max);
}

}  // namespace
}  // namespace baseline

void run_lane_by_lane(const batch& b) {
  std::uint8_t* __restrict failed = b.failed;
  const std::size_t count = b.count;
  for (std::size_t i = 0; i < count; ++i) failed[i] = 0;
  baseline::run_steps(b, count, failed);
}

// The standard library's conversion, which is faster here than the vector
// formatters' arithmetic done in words of eight bytes.
char* format_one_by_one(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (failed[i]) {
      std::memcpy(out, "ERROR\n", 6);
      out += 6;
    } else {
      out = std::to_chars(out, out + max_line, values[i]).ptr;
      *out++ = '\n';
    }
  }
  return out;
}

extern const implementation baseline_implementation{
    "baseline", baseline::run, baseline::settle, baseline::parse, format_one_by_one, baseline::skim_values,
    baseline::skim_blocks, baseline::skim_words, baseline::read_words, baseline::read_tiny, baseline::summarize_values,
};

}  // namespace stackvm::simd
