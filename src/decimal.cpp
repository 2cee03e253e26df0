#include "decimal.h"

#include <charconv>
#include <cstring>

namespace stackvm {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

parsed parse_scalar(const char* p, const char* end, std::int32_t* out, std::size_t max) {
  parsed r{p, 0, 0};
  while (r.count < max) {
    const char* q = r.pos;
    long lines = 0;
    for (; q < end && is_blank(*q); ++q) lines += *q == '\n';
    bool negative = q < end && *q == '-';
    q += negative;
    const char* digits = q;
    std::uint64_t m = 0;
    for (; q < end && is_digit(*q) && q - digits <= 10; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
    if (q == end || q == digits || q - digits > 10 || m > (negative ? 2147483648u : 2147483647u)) break;
    auto v = static_cast<std::int64_t>(m);
    out[r.count++] = static_cast<std::int32_t>(negative ? -v : v);
    r.pos = q;
    r.lines += lines;
  }
  return r;
}

char* format_scalar(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (failed[i]) {
      std::memcpy(out, "ERROR\n", 6);
      out += 6;
    } else {
      out = std::to_chars(out, out + max_line, values[i]).ptr;
      *out++ = '\n';
    }
  }
  return out;
}

}  // namespace

decimal_kernels decimal_for(isa) { return {parse_scalar, format_scalar}; }

}  // namespace stackvm
