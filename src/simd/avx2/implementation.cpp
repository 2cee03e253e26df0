// The AVX2 implementation: the generic code built for AVX2 and BMI2.
#include "simd/generic/headers.h"

#if defined(STACKVM_X86)

// The headers below are included inside both the namespace and the target region, so each function
// they define is compiled for these instruction sets and gets a name of its own here.
STACKVM_TARGET_REGION("avx2,bmi,bmi2,lzcnt,popcnt,fma")
namespace stackvm::simd::avx2 {
namespace {

#include "simd/generic/masks.h"
#include "simd/generic/numbers.h"
#include "simd/avx2/bytes.h"
#include "simd/generic/line_formatter.h"
#include "simd/generic/kernels.h"

parsed parse(const char* p, const char* end, std::int32_t* out, std::size_t max) {
  return parse_runs(p, end, out, max);
}

}  // namespace
}  // namespace stackvm::simd::avx2
STACKVM_END_TARGET_REGION

namespace stackvm::simd {

// The entries are matched by position, so their order must follow the members of implementation.
// Without extern, a const object would be local to this file.
extern const implementation avx2_implementation{
    "avx2", avx2::run, avx2::settle, avx2::parse, avx2::format_fields, avx2::skim_values, avx2::skim_blocks,
    avx2::skim_words, avx2::read_words, avx2::read_tiny, avx2::summarize_values,
};

}  // namespace stackvm::simd

#endif
