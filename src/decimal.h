// Decimal integers in bulk: the parser of runs of input values and the
// formatter of runs of result lines, in one variant per instruction set.
// Both are exact on every input; anything the fast parser does not take is
// left, untouched, to the scanner's byte-by-byte path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa.h"

namespace stackvm {

struct parsed {
  const char* pos;    // just after the last integer taken
  std::size_t count;  // how many were taken
  long lines;         // newlines among the blanks passed over
};

// Takes up to max integers from [p, end), each after blanks: an optional '-'
// and digits within 32 bits, ended by a byte before end that is not a digit.
// Stops before the first item it does not take whole; blanks after the last
// integer taken are not consumed.
using parse_fn = parsed (*)(const char* p, const char* end, std::int32_t* out, std::size_t max);

// Writes count result lines at out, "ERROR\n" where failed is nonzero and
// the value in decimal otherwise, and returns the end. out has room for
// max_line bytes per line.
using format_fn = char* (*)(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out);

// The longest line: "-2147483648\n".
inline constexpr std::size_t max_line = 12;

// Formats count lines with f, or, when they are few, one at a time, which
// costs less than a pass of a vector formatter.
char* format_lines(format_fn f, const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out);

struct decimal_kernels {
  parse_fn parse;
  format_fn format;
};

// The kernels of variant v. An AVX-512 CPU with VBMI and VBMI2 gets kernels
// built on them too, unless extensions is false, which tests use to reach
// the kernels other AVX-512 CPUs run.
decimal_kernels decimal_for(isa v, bool extensions = true);

}  // namespace stackvm
