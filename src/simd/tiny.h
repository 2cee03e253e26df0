// The block loop's read of a tiny block from a window of 64 bytes: where
// its items lie and what kind each is from the window's masks, then what
// each word names and each integer's value, so that a tiny block costs no
// read of an item one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stackvm {

// A block of a program this short over this few values runs without being
// compiled: for so little, compiling and a batch of rows cost more than the
// runs themselves.
inline constexpr std::size_t tiny_words = 8;
inline constexpr std::size_t tiny_values = 4;

// One tiny block as read_tiny reads it: what each word before END names, as
// an opcode, the operand of each NUM in program order, and the values.
struct tiny_block {
  std::uint8_t words;
  std::uint8_t count;
  std::uint8_t codes[tiny_words];
  std::int64_t operands[tiny_words];
  std::int32_t values[tiny_values];
};

// Reads the block at p, past the blanks there, into out when it is tiny and
// lies whole in the window of 64 bytes from p: each word three bytes, each
// NUM's operand, the count and the values an optional minus sign and one
// to nine digits, each item ended by a blank, no more than tiny_words words
// and tiny_values values, and the eight bytes after the window in the
// buffer. Returns where the block ends, adding the newlines before that to
// lines, or null for anything else: QUIT, a block that is not that plain
// or that short, a window that reaches end.
using read_tiny_fn = const char* (*)(const char* p, const char* end, tiny_block& out, long& lines);

}  // namespace stackvm
