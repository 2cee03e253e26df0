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

// The program runs on a batch of input values at once, one lane per value.
// s is the operand stack of every lane: row k holds slot k of each lane's
// stack. Which slot holds which stack position is settled by compile, so a
// run moves no stack pointer and checks no depth.
extern std::vector<std::int32_t> s;

// The most lanes a batch can have.
inline constexpr std::size_t max_width = 256;

// Decodes program and parametre once per block into the code that
// runprogram executes, and decides the checks that do not depend on the
// input value: the operand check of every instruction and the one-value rule.
void compile();

// How many lanes a batch of the compiled program may fill: fewer than
// max_width when its stack is deep.
std::size_t width();

// The row where runprogram takes the input values, one per lane.
std::int32_t* inputs();

// Runs the compiled program on the first count lanes. Afterwards results()
// holds each lane's result, and failures() is nonzero for a lane whose run
// failed.
void runprogram(std::size_t count);
const std::int32_t* results();
const std::uint8_t* failures();

// Whether a stack of the given depth holds the pocpar values an instruction
// needs.
bool checkni(std::size_t depth, std::size_t pocpar);

}  // namespace stackvm
