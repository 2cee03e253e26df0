// The AVX-512 parser for CPUs with VBMI's byte permutes and VBMI2's byte
// compression, kept apart from the other decimal kernels because it needs
// instructions the avx512 variant does not promise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decimal.h"

namespace stackvm {

// As a parse_fn. It takes the runs of plain integers between blanks itself
// and hands everything else, a few items at a time, to rest, which must
// keep the same contract.
parsed parse_vbmi(const char* p, const char* end, std::int32_t* out, std::size_t max, parse_fn rest);

}  // namespace stackvm
