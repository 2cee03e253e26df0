// The decimal digits of an integer item as the scanner reads it, a byte or
// eight bytes at a time: shared by the scanner's out-of-line paths and its
// inline one, which every value of a small block takes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace stackvm::digits {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// Past this a magnitude is out of range whatever its sign; accumulating stops
// there so that no run of digits can overflow.
inline constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 31;

// Appends a decimal digit, saturating past the cap.
inline std::uint64_t with_digit(std::uint64_t magnitude, char digit) {
  return magnitude <= magnitude_cap ? magnitude * 10 + static_cast<unsigned>(digit - '0') : magnitude;
}

inline bool in_range(bool negative, std::uint64_t magnitude) {
  return magnitude < magnitude_cap || (negative && magnitude == magnitude_cap);
}

inline std::int32_t make_value(bool negative, std::uint64_t magnitude) {
  // Negating at 64 bits keeps INT32_MIN exact.
  auto v = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -v : v);
}

// The value of the length digits, one to eight, at the start of the eight
// bytes at p: digit values, the first one highest, zeros shifted in before
// them; then pairs, quads and the eight combined by multiplication. The
// bytes after them only borrow from bytes further on, shifted out.
inline std::uint32_t value_of_digits(const char* p, int length) {
  constexpr std::uint64_t zeros = 0x3030303030303030;
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  std::uint64_t v = (w - zeros) << (8 * (8 - length));
  v = (v * 2561) >> 8;
  v = ((v & 0x00ff00ff00ff00ff) * 6553601) >> 16;
  v = ((v & 0x0000ffff0000ffff) * 42949672960001) >> 32;
  return static_cast<std::uint32_t>(v);
}

// The digits at the start of eight bytes, read at once without a branch per
// byte: their number, up to 8, and their value. The bytes are taken in
// little-endian order, first byte lowest.
struct digit_run {
  int length;
  std::uint32_t value;
};

inline digit_run leading_digits(const char* p) {
  constexpr std::uint64_t zeros = 0x3030303030303030;
  constexpr std::uint64_t high = 0xf0f0f0f0f0f0f0f0;
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  // A byte is a digit when both it and it plus 6 lie in 0x30..0x3f. A carry
  // between bytes starts only at a byte of 0xfa or more, above the first
  // other byte, so that one is always found.
  std::uint64_t other = ((w & high) ^ zeros) | (((w + 0x0606060606060606) & high) ^ zeros);
  int length = other == 0 ? 8 : std::countr_zero(other) / 8;
  if (length == 0) return {length, 0};
  return {length, value_of_digits(p, length)};
}

}  // namespace stackvm::digits
