#include "machine.h"

#include <limits>

namespace stackvm {

std::vector<std::string> program;
std::vector<std::int64_t> parametre;
std::int32_t n = 0;
std::vector<std::int32_t> s;

namespace {

struct step {
  opcode code;
  std::int32_t operand;  // the value a NUM pushes; unused otherwise
};

// The decoded form of program: unknown words are gone and every NUM carries
// its own operand, so a run needs neither strings nor a NUM index.
std::vector<step> code;

std::int32_t pop() {
  std::int32_t v = s.back();
  s.pop_back();
  return v;
}

// The result of ADD, SUB or MUL, formed at 64 bits so that no 32-bit operands
// can overflow it.
std::int32_t limited(std::int64_t res) {
  if (res > magnitude_limit || res < -magnitude_limit) throw execution_failure{};
  return static_cast<std::int32_t>(res);
}

// DIV and MOD work on magnitudes; at 64 bits even that of INT32_MIN is exact.
std::int32_t divide(std::int64_t y, std::int64_t x, bool remainder) {
  if (x == 0) throw execution_failure{};
  // Truncating division and a remainder with the dividend's sign are exactly
  // the magnitude rules.
  std::int64_t res = remainder ? y % x : y / x;
  if (res > std::numeric_limits<std::int32_t>::max()) throw execution_failure{};  // INT32_MIN / -1
  return static_cast<std::int32_t>(res);
}

void perform(const step& t) {
  checkni(instructions[static_cast<std::size_t>(t.code)].pops);
  switch (t.code) {
    case opcode::NUM:
      s.push_back(t.operand);
      return;
    case opcode::POP:
      s.pop_back();
      return;
    case opcode::INV: {
      std::int32_t v = pop();
      if (v == std::numeric_limits<std::int32_t>::min()) throw execution_failure{};
      s.push_back(-v);
      return;
    }
    case opcode::DUP:
      s.push_back(s.back());
      return;
    case opcode::SWP: {
      std::int32_t x = pop();
      std::int32_t y = pop();
      s.push_back(x);
      s.push_back(y);
      return;
    }
    default:
      break;
  }
  std::int64_t x = pop();
  std::int64_t y = pop();
  switch (t.code) {
    case opcode::ADD: s.push_back(limited(y + x)); return;
    case opcode::SUB: s.push_back(limited(y - x)); return;
    case opcode::MUL: s.push_back(limited(y * x)); return;
    case opcode::DIV: s.push_back(divide(y, x, false)); return;
    case opcode::MOD: s.push_back(divide(y, x, true)); return;
    default: return;
  }
}

}  // namespace

bool lookup(std::string_view word, opcode& c) {
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    if (instructions[i].word == word) {
      c = static_cast<opcode>(i);
      return true;
    }
  }
  return false;
}

void decode() {
  code.clear();
  std::size_t a = 0;
  for (const std::string& ci : program) {
    opcode c{};
    if (!lookup(ci, c)) continue;
    // The reader only accepts 32-bit operands, so the narrowing is exact.
    std::int32_t operand = c == opcode::NUM ? static_cast<std::int32_t>(parametre[a++]) : 0;
    code.push_back({c, operand});
  }
}

void checkni(std::size_t pocpar) {
  if (s.size() < pocpar) throw execution_failure{};
}

void runprogram() {
  for (const step& t : code) perform(t);
  if (s.size() != 1) throw execution_failure{};
}

}  // namespace stackvm
