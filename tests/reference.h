// A second, plainly written stackvm to check the real one against: the
// input is read item by item, words are compared as text at every step and
// the stack is checked before every instruction. Slow, and obviously right.
#pragma once

#include <string>
#include <string_view>

struct reference_result {
  std::string output;  // exactly what stackvm must write on standard output
  int status;          // 0 after QUIT, 1 for malformed input
};

reference_result reference(std::string_view input);
