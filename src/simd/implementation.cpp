// The one place that asks the CPU what it supports: a row for each
// implementation, the baseline first and the best last.
#include "simd/implementation.h"

#include <array>

#include "simd/target.h"

#if defined(STACKVM_X86)
#include <cpuid.h>
#endif

namespace stackvm::simd {

extern const implementation baseline_implementation;
#if defined(STACKVM_X86)
extern const implementation avx2_implementation;
extern const implementation avx512_implementation;
extern const implementation avx512_vbmi_implementation;
#endif

namespace {

struct row {
  const implementation& implements;
  bool (*runs)();
};

#if defined(STACKVM_X86)
// Not every compiler's builtin names LZCNT, so it is read where the CPU
// tells it: leaf 0x80000001, ECX bit 5.
bool has_lzcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}

// Every feature that an implementation's target region names.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("fma") && has_lzcnt();
}
bool has_avx512() {
  return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}
bool has_avx512_vbmi() {
  return has_avx512() && __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2");
}
#endif

const row rows[] = {
    {baseline_implementation, [] { return true; }},
#if defined(STACKVM_X86)
    {avx2_implementation, has_avx2},
    {avx512_implementation, has_avx512},
    {avx512_vbmi_implementation, has_avx512_vbmi},
#endif
};

struct choice {
  std::array<const implementation*, std::size(rows)> runnable{};
  std::size_t count = 0;
};

const choice& chosen() {
  static const choice c = [] {
    choice r;
    for (const row& each : rows) {
      if (each.runs()) r.runnable[r.count++] = &each.implements;
    }
    return r;
  }();
  return c;
}

}  // namespace

const implementation& best() { return *chosen().runnable[chosen().count - 1]; }

std::span<const implementation* const> supported() { return {chosen().runnable.data(), chosen().count}; }

const implementation* named(std::string_view name) {
  for (const implementation* i : supported()) {
    if (i->name == name) return i;
  }
  return nullptr;
}

}  // namespace stackvm::simd
