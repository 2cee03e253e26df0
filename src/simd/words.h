// The reader's pass over a program's words, a window of 64 bytes at a time:
// the words' boundaries from the window's masks, what each three-byte word
// names from one look-up, and each NUM's operand, with no string made.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stackvm {

// Why the pass stopped.
enum class word_stop : std::uint8_t {
  end,      // at END, passed over
  room,     // the room for words is full
  buffer,   // within the last window before the end of what is buffered
  unusual,  // at a word the scanner reads exactly: a NUM's operand that is
            // not plain, a word of a window or more
};

struct words_read {
  const char* pos;       // where it stopped
  std::size_t words;     // the program's words passed over, each a code
  std::size_t operands;  // and the operands of their NUMs
  long lines;            // newlines passed over
  word_stop stop;
  bool operand_due;      // the last word passed over is a NUM whose operand is not
};

// Passes over the words of a program from p, where a word or the blanks
// before one begin, writing what each names (an opcode, opcode::none for
// one that names none) to codes, room of them at most, and each NUM's
// operand, a plain integer of one to ten digits after an optional '-'
// within 32 bits, to operands, which has as much room. Each word, and a
// NUM's operand, must be ended by a blank within the window it begins in;
// the last window before end is left to the scanner. The first word is
// taken for an instruction word: the caller has seen that it is no QUIT.
using read_words_fn = words_read (*)(const char* p, const char* end, std::uint8_t* codes, std::size_t room,
                                     std::int64_t* operands);

}  // namespace stackvm
