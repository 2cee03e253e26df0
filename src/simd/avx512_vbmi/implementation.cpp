// The AVX-512 implementation for CPUs that also have VBMI, VBMI2 and CD: the
// generic code built for them, with a parser of byte permutes and a
// formatter of byte compression in place of the generic ones.
#include "simd/generic/headers.h"

#if defined(STACKVM_X86)

STACKVM_TARGET_REGION("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt,fma")
namespace stackvm::simd::avx512_vbmi {
namespace {

#include "simd/generic/masks.h"
#include "simd/generic/numbers.h"
#include "simd/avx512/bytes.h"
#include "simd/generic/kernels.h"
#include "simd/avx512_vbmi/parser.h"
#include "simd/avx512_vbmi/formatter.h"

}  // namespace
}  // namespace stackvm::simd::avx512_vbmi
STACKVM_END_TARGET_REGION

namespace stackvm::simd {

extern const implementation avx512_vbmi_implementation{
    "avx512_vbmi", avx512_vbmi::run, avx512_vbmi::settle, avx512_vbmi::parse_permuted, avx512_vbmi::format_compressed,
    avx512_vbmi::skim_values, avx512_vbmi::skim_blocks, avx512_vbmi::skim_words, avx512_vbmi::read_words, avx512_vbmi::read_tiny,
    avx512_vbmi::summarize_values,
};

}  // namespace stackvm::simd

#endif
