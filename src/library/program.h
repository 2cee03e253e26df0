// A program compiled from text for the library: what the reader makes of
// its words, the code compile makes of them, and the warnings, kept
// together and never changed again, so that any number of threads may run
// it at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"

namespace stackvm::library {

struct warning {
  std::string text;    // "word 2 'FOO' names no instruction and does nothing"
  std::size_t offset;  // where the word starts in the text
};

struct program {
  block b;  // no lines: a program given as text has none
  compiled c;
  std::vector<warning> warnings;
};

// Why text is no program: the filter's wording ("expected an integer,
// found 'x'") and the byte where the offending item starts.
struct syntax_error {
  std::string message;
  std::size_t offset;
};

// Reads text as a program's words, the final END optional and nothing but
// blanks after it, into p, and compiles it. Returns false and fills error
// for malformed text.
bool compile_text(std::string_view text, program& p, syntax_error& error);

}  // namespace stackvm::library
