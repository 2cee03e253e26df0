// The stack machine: the instruction set, the shared globals of a block and
// the executor that runs the current program on one input value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stackvm {

// One code per instruction word; the order is that of the table below.
enum class opcode : std::uint8_t {
  NUM,  // push the next operand of parametre
  POP,  // drop the top value
  INV,  // negate the top value
  DUP,  // push a copy of the top value
  SWP,  // exchange the two topmost values
  ADD,  // y + x, within the magnitude limit
  SUB,  // y - x, within the magnitude limit
  MUL,  // y * x, within the magnitude limit
  DIV,  // |y| / |x|, negative when exactly one operand is
  MOD,  // |y| % |x|, negative when y is
};

struct instruction {
  std::string_view word;
  std::uint8_t pops;    // values it needs on the stack
  std::uint8_t pushes;  // values it leaves in their place
};

// The single source of truth for the words of the machine and their operand
// counts, indexed by opcode.
inline constexpr std::array<instruction, 10> instructions{{
    {"NUM", 0, 1},
    {"POP", 1, 0},
    {"INV", 1, 1},
    {"DUP", 1, 2},
    {"SWP", 2, 2},
    {"ADD", 2, 1},
    {"SUB", 2, 1},
    {"MUL", 2, 1},
    {"DIV", 2, 1},
    {"MOD", 2, 1},
}};

// Results of ADD, SUB and MUL may not exceed this in absolute value.
inline constexpr std::int64_t magnitude_limit = 1'000'000'000;

// The word's opcode, or false for a word that names no instruction.
bool lookup(std::string_view word, opcode& code);

// The current block, as the reader leaves it: every word before END, and the
// operand of each NUM in program order.
extern std::vector<std::string> program;
extern std::vector<std::int64_t> parametre;
// The count of input values of the current block.
extern std::int32_t n;
// The operand stack of a run.
extern std::vector<std::int32_t> s;

// Raised for every way a run can fail; all failures look alike.
struct execution_failure {};

// Turns program and parametre into the code that runprogram executes. Called
// once per block, after the reader and before the first run.
void decode();

// Runs the decoded program once over s, which holds only the input value.
// Returns with the result alone on s, or raises execution_failure.
void runprogram();

// Raises execution_failure unless s holds at least pocpar values.
void checkni(std::size_t pocpar);

}  // namespace stackvm
