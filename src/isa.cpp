/*
 * Probes the CPU for the kernel variants it can run, and maps variants to their names and back.
 */
#include "isa.h"

namespace stackvm {

namespace {

bool runs(isa v) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  switch (v) {
    case isa::baseline:
      return true;
    case isa::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    // Counts only where avx2 runs too, so BMI2 is also required here.
    case isa::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") && runs(isa::avx2);
  }
  return false;
#else
  return v == isa::baseline;
#endif
}

// Weakest first: best_isa keeps the last entry that runs, and supported_isas returns them in this
// order.
constexpr isa all[] = {isa::baseline, isa::avx2, isa::avx512};

}  // namespace

isa best_isa() {
  isa best = isa::baseline;
  for (isa v : all) {
    if (runs(v)) best = v;
  }
  return best;
}

std::vector<isa> supported_isas() {
  std::vector<isa> r;
  for (isa v : all) {
    if (runs(v)) r.push_back(v);
  }
  return r;
}

std::string_view isa_name(isa v) {
  switch (v) {
    case isa::baseline: return "baseline";
    case isa::avx2: return "avx2";
    case isa::avx512: return "avx512";
  }
  return "baseline";
}

// Needs an exact match and does not check that this CPU runs the variant.
std::optional<isa> isa_named(std::string_view name) {
  for (isa v : all) {
    if (isa_name(v) == name) return v;
  }
  return std::nullopt;
}

}  // namespace stackvm
