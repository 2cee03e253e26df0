// The AVX-512 implementation: the generic code built for AVX-512 F, BW, VL
// and DQ, whose vectors hold a whole window and a lane group.
#include "simd/generic/headers.h"

#if defined(STACKVM_X86)

STACKVM_TARGET_REGION("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,lzcnt,popcnt,fma")
namespace stackvm::simd::avx512 {
namespace {

#include "simd/generic/masks.h"
#include "simd/generic/numbers.h"
#include "simd/avx512/bytes.h"
#include "simd/generic/line_formatter.h"
#include "simd/generic/kernels.h"

parsed parse(const char* p, const char* end, std::int32_t* out, std::size_t max) {
  return parse_runs(p, end, out, max);
}

}  // namespace
}  // namespace stackvm::simd::avx512
STACKVM_END_TARGET_REGION

namespace stackvm::simd {

extern const implementation avx512_implementation{
    "avx512", avx512::run, avx512::settle, avx512::parse, avx512::format_fields, avx512::skim_values, avx512::skim_blocks,
    avx512::skim_words, avx512::read_words, avx512::read_tiny, avx512::summarize_values,
};

}  // namespace stackvm::simd

#endif
