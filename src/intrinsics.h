// The x86 vector intrinsics, where the compiler offers them; STACKVM_X86 then
// says so to the kernels that use them.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 takes the undefined vectors that some AVX-512 intrinsics start
// from for uninitialized reads; the state at the header's lines is what
// counts.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define STACKVM_X86 1
#endif
