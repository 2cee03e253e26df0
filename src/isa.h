// The instruction-set variants of the vector kernels. Every variant gives the
// same bytes; which one runs is picked once, at start-up, from what the CPU
// supports, and passed down to the code that uses it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace stackvm {

enum class isa {
  baseline,  // x86-64's SSE2, or whatever the target's compiler assumes
  avx2,      // AVX2 and BMI2
  avx512,    // AVX-512 F, BW, VL and DQ
};

// The best variant this CPU runs.
isa best_isa();

// Every variant this CPU runs, baseline first.
std::vector<isa> supported_isas();

std::string_view isa_name(isa v);
std::optional<isa> isa_named(std::string_view name);

}  // namespace stackvm
