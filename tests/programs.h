// Random programs and values for the tests that compare runs: values as
// often at the edges of what the lane rules decide as not, and programs
// over every word that mostly keep the stack sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"
#include "random.h"

inline std::int32_t extreme(random_numbers& random) {
  constexpr std::int32_t int_max = 2147483647;
  constexpr std::int32_t int_min = -int_max - 1;
  const std::int32_t edges[] = {0, 1, -1, 2, -2, 3, 7, -7, 10, 31622, 31623, -31623, 65536, 46341, 999999999,
                                1000000000, 1000000001, -1000000000, -1000000001, int_max, int_max - 1,
                                int_min, int_min + 1};
  switch (random.below(4)) {
    case 0: return random.pick(edges);
    case 1: return static_cast<std::int32_t>(random.bits());
    case 2: return static_cast<std::int32_t>(random.between(-40000, 40000));
    default: return static_cast<std::int32_t>(random.between(-9, 9));
  }
}

inline stackvm::block random_program(random_numbers& random) {
  stackvm::block b;
  std::size_t depth = 1;
  // Mostly programs that keep the stack sound, so that they run; now and
  // then a deep one, whose batches are narrower, or one that underflows.
  std::size_t words = random.one_in(8) ? 600 + random.below(10000) : random.below(60);
  bool deep = words >= 600;
  for (std::size_t i = 0; i < words; ++i) {
    auto op = static_cast<stackvm::opcode>(random.below(stackvm::instructions.size()));
    if (deep && i < words / 2) op = random.one_in(2) ? stackvm::opcode::DUP : stackvm::opcode::NUM;
    if (deep && i >= words / 2 && depth > 1) op = static_cast<stackvm::opcode>(5 + random.below(5));
    const stackvm::instruction& in = stackvm::instructions[static_cast<std::size_t>(op)];
    if (depth < in.pops && !random.one_in(16)) continue;
    b.program.push_back(op);
    if (op == stackvm::opcode::NUM) b.parametre.push_back(extreme(random));
    depth = depth < in.pops ? 0 : depth - in.pops + in.pushes;
  }
  for (; depth > 1 && !random.one_in(32); --depth) b.program.push_back(random.one_in(2) ? stackvm::opcode::ADD : stackvm::opcode::POP);
  return b;
}

// The block as stackvm reads it: b's program with each NUM's operand after
// it, and values for its input.
inline std::string block_text(const stackvm::block& b, const std::vector<std::int32_t>& values) {
  std::string text;
  std::size_t a = 0;
  for (const stackvm::opcode op : b.program) {
    text += std::string(stackvm::instructions[static_cast<std::size_t>(op)].word) + " ";
    if (op == stackvm::opcode::NUM) text += std::to_string(b.parametre[a++]) + " ";
  }
  text += "END " + std::to_string(values.size());
  for (std::int32_t v : values) text += " " + std::to_string(v);
  return text + " QUIT\n";
}

