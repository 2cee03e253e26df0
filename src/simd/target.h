// The one targeting rule of the SIMD implementations: each compiles the
// generic code inside a region whose functions all carry its instruction
// set as a target attribute, as simdjson does. Headers included before the
// region, the standard library's and the lane rules among them, keep the
// baseline target, so no copy of theirs built for a newer CPU can stand in
// for the one the rest of the program calls; their inline functions still
// inline into the region's, where the vectorizer widens them.
#pragma once

#define STACKVM_STRINGIFY_(x) #x
#define STACKVM_STRINGIFY(x) STACKVM_STRINGIFY_(x)

#if defined(__clang__)
#define STACKVM_TARGET_REGION(features) \
  _Pragma(STACKVM_STRINGIFY(clang attribute push(__attribute__((target(features))), apply_to = function)))
#define STACKVM_END_TARGET_REGION _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define STACKVM_TARGET_REGION(features) _Pragma("GCC push_options") _Pragma(STACKVM_STRINGIFY(GCC target(features)))
#define STACKVM_END_TARGET_REGION _Pragma("GCC pop_options")
#else
#define STACKVM_TARGET_REGION(features)
#define STACKVM_END_TARGET_REGION
#endif

// The x86 vector intrinsics, where the compiler offers them; STACKVM_X86
// then says so to the implementations that use them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 takes the undefined vectors that some AVX-512 intrinsics start
// from for uninitialized reads; the state at the header's lines is what
// counts.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define STACKVM_X86 1
#endif
