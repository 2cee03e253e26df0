// The arithmetic of one lane: the single definition of what each instruction
// computes and when it fails, used by the batch kernels and by the tracer.
// Each rule returns the value it computes and sets bad when the run fails;
// none can reach undefined behaviour, so lanes that already failed may go on
// computing.
#pragma once

#include <cstdint>
#include <limits>

namespace stackvm {

// Results of ADD, SUB and MUL may not exceed this in absolute value.
inline constexpr std::int64_t magnitude_limit = 1'000'000'000;

inline bool beyond_limit(std::int64_t res) {
  return static_cast<std::uint64_t>(res + magnitude_limit) > 2 * magnitude_limit;
}

inline std::int32_t limited(std::int64_t res, std::uint8_t& bad) {
  bad |= beyond_limit(res);
  return static_cast<std::int32_t>(res);
}

// ADD, SUB and MUL are formed at 64 bits, where 32-bit operands cannot
// overflow them.
inline std::int64_t wide_add(std::int32_t y, std::int32_t x) { return std::int64_t{y} + x; }
inline std::int64_t wide_sub(std::int32_t y, std::int32_t x) { return std::int64_t{y} - x; }
inline std::int64_t wide_mul(std::int32_t y, std::int32_t x) { return std::int64_t{y} * x; }

inline std::int32_t add(std::int32_t y, std::int32_t x, std::uint8_t& bad) { return limited(wide_add(y, x), bad); }
inline std::int32_t sub(std::int32_t y, std::int32_t x, std::uint8_t& bad) { return limited(wide_sub(y, x), bad); }
inline std::int32_t mul(std::int32_t y, std::int32_t x, std::uint8_t& bad) { return limited(wide_mul(y, x), bad); }

// DIV and MOD work on magnitudes, which for any 32-bit value, INT32_MIN
// included, fit 32 unsigned bits; the result then takes its sign.
inline std::uint32_t magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

inline std::int32_t signed_as(bool negative, std::uint32_t m) {
  return static_cast<std::int32_t>(negative ? 0u - m : m);
}

// Divides magnitudes with the hardware, for a divisor that differs by lane.
struct hardware_divisor {
  std::uint32_t d;
  std::uint32_t quotient(std::uint32_t a) const { return a / d; }
  std::uint32_t remainder(std::uint32_t a) const { return a % d; }
};

__extension__ typedef unsigned __int128 u128;

// Divides magnitudes by a constant as a multiplication by its reciprocal,
// exact for every 32-bit dividend (Lemire, Kaser and Kurz, "Faster remainder
// by direct computation", 2019): a tenth of the cost of a division.
struct reciprocal_divisor {
  std::uint32_t d;
  std::uint64_t m;  // ceil(2^64 / d), which wraps to 0 for d = 1

  explicit reciprocal_divisor(std::uint32_t v) : d(v), m(~std::uint64_t{0} / v + 1) {}

  std::uint32_t quotient(std::uint32_t a) const {
    return d == 1 ? a : static_cast<std::uint32_t>((u128{m} * a) >> 64);
  }
  std::uint32_t remainder(std::uint32_t a) const {
    return static_cast<std::uint32_t>((u128{m * a} * d) >> 64);  // 0 for d = 1, as m is
  }
};

template <class Divisor>
std::int32_t quotient(std::int32_t y, std::int32_t x, const Divisor& by, std::uint8_t& bad) {
  bool negative = (y < 0) != (x < 0);
  std::uint32_t q = by.quotient(magnitude(y));
  bad |= !negative && q > std::numeric_limits<std::int32_t>::max();  // INT32_MIN / -1
  return signed_as(negative, q);
}

template <class Divisor>
std::int32_t remainder(std::int32_t y, const Divisor& by) {
  return signed_as(y < 0, by.remainder(magnitude(y)));
}

// The divisor of one lane, which fails the run when it is zero.
inline hardware_divisor divisor_of(std::int32_t x, std::uint8_t& bad) {
  std::uint32_t d = magnitude(x);
  bad |= d == 0;
  return {d + (d == 0)};
}

inline std::int32_t divide(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  return quotient(y, x, divisor_of(x, bad), bad);
}
inline std::int32_t modulo(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  return remainder(y, divisor_of(x, bad));
}

// INV; the second operand is unused, so that every rule has one shape.
inline std::int32_t negate(std::int32_t y, std::int32_t, std::uint8_t& bad) {
  bad |= y == std::numeric_limits<std::int32_t>::min();
  return signed_as(true, static_cast<std::uint32_t>(y));
}

}  // namespace stackvm
