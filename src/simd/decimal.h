// Decimal integers in bulk: the parser of runs of input values and the
// formatter of runs of result lines, one of each per implementation. Both
// are exact on every input; anything the run parser does not take is left,
// untouched, to the scanner's byte-by-byte path.
#pragma once

#include <cstddef>
#include <cstdint>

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

namespace simd {

// The baseline's formatter, a line at a time.
char* format_one_by_one(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out);

}  // namespace simd

// Below this many lines a vector formatter costs more to enter than the
// lines take one at a time.
inline constexpr std::size_t few_lines = 8;

// Formats count lines with f, or, when they are few, one at a time.
inline char* format_lines(format_fn f, const std::int32_t* values, const std::uint8_t* failed, std::size_t count,
                          char* out) {
  return count >= few_lines ? f(values, failed, count, out) : simd::format_one_by_one(values, failed, count, out);
}

}  // namespace stackvm
