// The bytes that part the items: the C locale's blanks.
#pragma once

#include <array>

namespace stackvm {

// Looked up rather than compared: the scanner and the skims ask for every
// byte, so the look-up is inline in each of them. Every other byte belongs
// to a word.
inline constexpr auto blanks = [] {
  std::array<bool, 256> b{};
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) b[static_cast<unsigned char>(c)] = true;
  return b;
}();

// Whether c is one of the C locale's blanks, which part the items.
inline bool is_blank(char c) { return blanks[static_cast<unsigned char>(c)]; }

}  // namespace stackvm
