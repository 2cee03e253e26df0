// The arithmetic of one lane: the single definition of what each instruction
// computes and when it fails, used by the lane loops of every SIMD
// implementation and by the tracer.
// Each rule returns the value it computes and, when the run fails, sets in
// bad the bit of the kind of failure; none can reach undefined behaviour,
// so lanes that already failed may go on computing, and their flags gather
// the kinds they meet. The flag type is the caller's: loops that run many
// lanes at once keep flags as wide as the values, so that both fit the
// same vectors.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace stackvm {

// Constants rather than calls, which an unoptimized build would make.
inline constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// The kinds of failure a rule can find, a bit each, so that a lane's flag
// of one bit tells the kind of its first failure without a trace. Setting
// one costs the same as setting 1: a vector compare gives all ones.
enum failure_bit : std::uint8_t {
  magnitude_bit = 1,  // ADD, SUB or MUL beyond the magnitude limit
  zero_bit = 2,       // DIV or MOD by zero
  width_bit = 4,      // INV or DIV beyond 32 bits
};

// A flag of one bit tells the kind of a lane's first failure, as the code
// of failure (machine.h) that explain tells of: 2, 3 or 4; a flag of
// several is unclear, as the bits do not tell which came first.
constexpr std::uint8_t failure_code_of_flag(std::uint8_t f) { return static_cast<std::uint8_t>(f + (f == 1 || f == 2)); }
constexpr bool unclear_flag(std::uint8_t f) { return (f & (f - 1)) != 0; }

template <class Flag>
void fail_if(Flag& bad, bool failed, failure_bit kind) {
  bad |= static_cast<Flag>(static_cast<Flag>(failed) * static_cast<Flag>(kind));
}

// Results of ADD, SUB and MUL may not exceed this in absolute value.
inline constexpr std::int64_t magnitude_limit = 1'000'000'000;

inline bool beyond_limit(std::int64_t res) {
  return static_cast<std::uint64_t>(res + magnitude_limit) > 2 * magnitude_limit;
}

template <class Flag>
std::int32_t limited(std::int64_t res, Flag& bad) {
  fail_if(bad, beyond_limit(res), magnitude_bit);
  return static_cast<std::int32_t>(res);
}

// The wide forms, at 64 bits, where 32-bit operands cannot overflow them.
inline std::int64_t wide_add(std::int32_t y, std::int32_t x) { return std::int64_t{y} + x; }
inline std::int64_t wide_sub(std::int32_t y, std::int32_t x) { return std::int64_t{y} - x; }
inline std::int64_t wide_mul(std::int32_t y, std::int32_t x) { return std::int64_t{y} * x; }

// ADD and SUB give limited(wide_add(y, x), bad) and limited(wide_sub(y, x),
// bad), formed at 32 bits, where vectors hold twice the lanes: the wrapped
// result is the wide one unless the operation overflowed, which the signs
// tell, and a result that overflows 32 bits is beyond the limit anyway.
inline bool beyond_limit32(std::int32_t res) {
  return static_cast<std::uint32_t>(res) + std::uint32_t{magnitude_limit} > std::uint32_t{2 * magnitude_limit};
}

template <class Flag>
std::int32_t add(std::int32_t y, std::int32_t x, Flag& bad) {
  auto res = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(x));
  fail_if(bad, ((y ^ res) & (x ^ res)) < 0 || beyond_limit32(res), magnitude_bit);
  return res;
}
template <class Flag>
std::int32_t sub(std::int32_t y, std::int32_t x, Flag& bad) {
  auto res = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(x));
  fail_if(bad, ((y ^ x) & (y ^ res)) < 0 || beyond_limit32(res), magnitude_bit);
  return res;
}
template <class Flag>
std::int32_t mul(std::int32_t y, std::int32_t x, Flag& bad) {
  return limited(wide_mul(y, x), bad);
}

// DIV and MOD work on magnitudes, which for any 32-bit value, INT32_MIN
// included, fit 32 unsigned bits; the result then takes its sign.
// Both are written without a choice, which a vectorizer may otherwise turn
// into computing every later step for both signs.
inline std::uint32_t magnitude(std::int32_t v) {
  auto sign = static_cast<std::uint32_t>(v >> 31);  // all ones when v < 0
  return (static_cast<std::uint32_t>(v) ^ sign) - sign;
}

inline std::int32_t signed_as(bool negative, std::uint32_t m) {
  std::uint32_t sign = 0u - std::uint32_t{negative};
  return static_cast<std::int32_t>((m ^ sign) - sign);
}

// Divides magnitudes for a divisor that differs by lane, in double
// precision, which vectors divide and integers do not. The truncated quotient
// is exact: a and d fit the 53 bits of a double, and when d does not divide
// a, a / d lies at least 1 / d below the next integer, while rounding moves
// it by at most a / d * 2^-53 < 1 / d, as a < 2^53; rounding never takes it
// below the integer under it, which is a double too.
struct hardware_divisor {
  std::uint32_t d;
  std::uint32_t quotient(std::uint32_t a) const {
    return static_cast<std::uint32_t>(static_cast<double>(a) / static_cast<double>(d));
  }
  std::uint32_t remainder(std::uint32_t a) const { return a - quotient(a) * d; }
};

// Divides magnitudes by a constant d as a multiplication by a reciprocal,
// q = floor(a * c / 2^f) with c = ceil(2^f / d), where f = 32 + l for
// l = floor(log2 d), or f = 31 + l when d is a power of two: one 32 by 32-bit
// multiplication, which vectors have, instead of a division, which they lack.
//
// It is exact for every magnitude a <= 2^31. Write c * d = 2^f + e, where
// 0 <= e < d, and a = q * d + r, where 0 <= r < d; then
//   a * c / 2^f = q + (r + e * a / 2^f) / d,
// which lies in [q, q + 1) whenever e * a < 2^f, as r <= d - 1. For a power of
// two e = 0. Otherwise e <= d - 1 < 2^(l + 1) - 1, so e * a < 2^(l + 1) * 2^31
// = 2^f. And c fits 32 bits: for a power of two c = 2^31; otherwise 2^f / d
// is no integer and lies below 2^32, and no integer d lies in
// (2^l, 2^l * 2^32 / (2^32 - 1)), so c <= 2^32 - 1. a * c < 2^63 then fits
// 64 bits.
struct reciprocal_divisor {
  std::uint32_t d;
  std::uint32_t c;
  unsigned f;

  // v is not 0.
  explicit reciprocal_divisor(std::uint32_t v) : d(v), c(0), f(0) {
    auto l = static_cast<unsigned>(std::bit_width(v)) - 1;
    f = ((v & (v - 1)) == 0 ? 31 : 32) + l;
    c = static_cast<std::uint32_t>(((std::uint64_t{1} << f) + v - 1) / v);
  }

  std::uint32_t quotient(std::uint32_t a) const { return static_cast<std::uint32_t>((std::uint64_t{a} * c) >> f); }
  std::uint32_t remainder(std::uint32_t a) const { return a - quotient(a) * d; }
};

template <class Divisor, class Flag>
std::int32_t quotient(std::int32_t y, std::int32_t x, const Divisor& by, Flag& bad) {
  bool negative = (y < 0) != (x < 0);
  std::uint32_t q = by.quotient(magnitude(y));
  fail_if(bad, !negative && q > std::uint32_t{int32_max}, width_bit);  // INT32_MIN / -1
  return signed_as(negative, q);
}

template <class Divisor>
std::int32_t remainder(std::int32_t y, const Divisor& by) {
  return signed_as(y < 0, by.remainder(magnitude(y)));
}

// The divisor of one lane, which fails the run when it is zero.
template <class Flag>
hardware_divisor divisor_of(std::int32_t x, Flag& bad) {
  std::uint32_t d = magnitude(x);
  fail_if(bad, d == 0, zero_bit);
  return {d + (d == 0)};
}

template <class Flag>
std::int32_t divide(std::int32_t y, std::int32_t x, Flag& bad) {
  return quotient(y, x, divisor_of(x, bad), bad);
}
template <class Flag>
std::int32_t modulo(std::int32_t y, std::int32_t x, Flag& bad) {
  return remainder(y, divisor_of(x, bad));
}

// INV; the second operand is unused, so that every rule has one shape.
template <class Flag>
std::int32_t negate(std::int32_t y, std::int32_t, Flag& bad) {
  fail_if(bad, y == int32_min, width_bit);
  return signed_as(true, static_cast<std::uint32_t>(y));
}

}  // namespace stackvm
