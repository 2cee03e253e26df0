// The result-line formatter for CPUs with AVX-512 VBMI2, whose byte
// compression packs the lines of a whole vector at once. decimal_for picks
// it for the AVX-512 variant when the CPU has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stackvm::vbmi2_kernels {

// As format_fn; only to be called on a CPU with AVX-512 F, BW, VL, DQ, CD,
// VBMI and VBMI2.
char* format(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out);

}  // namespace stackvm::vbmi2_kernels
