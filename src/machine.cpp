#include "machine.h"

#include <algorithm>
#include <array>
#include <limits>

namespace stackvm {

std::vector<std::string> program;
std::vector<std::int64_t> parametre;
std::int32_t n = 0;
std::vector<std::int32_t> s;

namespace {

// What compiled code does to whole rows of lanes. dst and src name slots of
// s; k is a constant that a NUM supplied.
enum class kernel : std::uint8_t {
  set,   // dst = k
  copy,  // dst = src
  neg,   // dst = -dst
  add,   // dst = dst + src, and likewise for the four below
  sub,
  mul,
  div,
  mod,
  addk,  // dst = dst + k, where NUM k came just before ADD; likewise below
  subk,
  mulk,
  divk,
  modk,
};

struct step {
  kernel op;
  std::uint32_t dst;
  std::uint32_t src;
  std::int32_t k;
};

// Lanes times slots kept within this many values, so that a batch stays in
// cache and a deep stack costs memory in proportion to its depth only.
constexpr std::size_t lane_budget = std::size_t{1} << 16;

std::vector<step> code;
bool doomed = false;  // every run fails, whatever its input value
std::size_t lanes = max_width;
std::uint32_t result_slot = 0;
std::array<std::uint8_t, max_width> failed{};

// The rules of one lane. Each returns the value it computes and sets bad
// when the run fails; none can reach undefined behaviour, so lanes that
// already failed may go on computing.

std::int32_t limited(std::int64_t res, std::uint8_t& bad) {
  bad |= static_cast<std::uint64_t>(res + magnitude_limit) > 2 * magnitude_limit;
  return static_cast<std::int32_t>(res);
}

// ADD, SUB and MUL are formed at 64 bits, where 32-bit operands cannot
// overflow them.
std::int32_t add(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  return limited(std::int64_t{y} + x, bad);
}
std::int32_t sub(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  return limited(std::int64_t{y} - x, bad);
}
std::int32_t mul(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  return limited(std::int64_t{y} * x, bad);
}

// The magnitude of any 32-bit value, INT32_MIN included, fits 32 unsigned bits.
std::uint32_t magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

std::int32_t signed_as(bool negative, std::uint32_t m) { return static_cast<std::int32_t>(negative ? 0u - m : m); }

std::int32_t quotient(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  std::uint32_t d = magnitude(x);
  bad |= d == 0;
  std::uint32_t q = magnitude(y) / (d + (d == 0));
  bool negative = (y < 0) != (x < 0);
  bad |= !negative && q > std::numeric_limits<std::int32_t>::max();  // INT32_MIN / -1
  return signed_as(negative, q);
}

std::int32_t remainder(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  std::uint32_t d = magnitude(x);
  bad |= d == 0;
  return signed_as(y < 0, magnitude(y) % (d + (d == 0)));
}

std::int32_t negate(std::int32_t y, std::int32_t, std::uint8_t& bad) {
  bad |= y == std::numeric_limits<std::int32_t>::min();
  return signed_as(true, static_cast<std::uint32_t>(y));
}

// The second operand of a kernel: a row of lanes, or one constant for all.
struct from_row {
  const std::int32_t* __restrict x;
  std::int32_t operator[](std::size_t i) const { return x[i]; }
};
struct from_constant {
  std::int32_t k;
  std::int32_t operator[](std::size_t) const { return k; }
};

// Applies a lane rule to the first count lanes: a plain loop the compiler can
// vectorize.
template <class Operand, class Rule>
void each(std::int32_t* __restrict y, Operand x, std::size_t count, Rule rule) {
  std::uint8_t* __restrict bad = failed.data();
  for (std::size_t i = 0; i < count; ++i) y[i] = rule(y[i], x[i], bad[i]);
}

template <class Operand>
void arithmetic(kernel op, std::int32_t* y, Operand x, std::size_t count) {
  switch (op) {
    case kernel::add: case kernel::addk: each(y, x, count, add); return;
    case kernel::sub: case kernel::subk: each(y, x, count, sub); return;
    case kernel::mul: case kernel::mulk: each(y, x, count, mul); return;
    case kernel::div: case kernel::divk: each(y, x, count, quotient); return;
    case kernel::mod: case kernel::modk: each(y, x, count, remainder); return;
    default: return;
  }
}

std::int32_t* row(std::uint32_t slot) { return s.data() + slot * lanes; }

bool is_arithmetic(opcode c) { return c >= opcode::ADD; }

kernel arithmetic_kernel(opcode c, bool constant) {
  auto base = static_cast<unsigned>(constant ? kernel::addk : kernel::add);
  return static_cast<kernel>(base + static_cast<unsigned>(c) - static_cast<unsigned>(opcode::ADD));
}

// Which slot holds each stack position. SWP only exchanges two entries, so
// positions below the top always hold distinct slots, and a push reuses the
// slot its position had before or takes a new one.
std::vector<std::uint32_t> slot_of;

std::uint32_t push_slot(std::size_t depth) {
  if (depth == slot_of.size()) slot_of.push_back(static_cast<std::uint32_t>(depth));
  return slot_of[depth];
}

struct decoded {
  opcode code;
  std::int32_t operand;
};
std::vector<decoded> words;

void decode() {
  words.clear();
  std::size_t a = 0;
  for (const std::string& ci : program) {
    opcode c{};
    if (!lookup(ci, c)) continue;
    // The reader only accepts 32-bit operands, so the narrowing is exact.
    words.push_back({c, c == opcode::NUM ? static_cast<std::int32_t>(parametre[a++]) : 0});
  }
}

// Emits the code for words, following the stack depth, which is the same
// for every input value. Returns false when every run would fail.
bool emit() {
  std::size_t depth = 1;
  for (std::size_t ip = 0; ip < words.size(); ++ip) {
    auto [c, k] = words[ip];
    if (!checkni(depth, instructions[static_cast<std::size_t>(c)].pops)) return false;
    switch (c) {
      case opcode::NUM:
        if (depth >= 1 && ip + 1 < words.size() && is_arithmetic(words[ip + 1].code)) {
          // NUM k ADD and the like: one pass with k as the operand.
          opcode next = words[++ip].code;
          if (k == 0 && (next == opcode::DIV || next == opcode::MOD)) return false;
          code.push_back({arithmetic_kernel(next, true), slot_of[depth - 1], 0, k});
        } else {
          code.push_back({kernel::set, push_slot(depth), 0, k});
          ++depth;
        }
        break;
      case opcode::POP:
        --depth;
        break;
      case opcode::INV:
        code.push_back({kernel::neg, slot_of[depth - 1], 0, 0});
        break;
      case opcode::DUP: {
        std::uint32_t top = slot_of[depth - 1];
        code.push_back({kernel::copy, push_slot(depth), top, 0});
        ++depth;
        break;
      }
      case opcode::SWP:
        std::swap(slot_of[depth - 1], slot_of[depth - 2]);
        break;
      default:
        code.push_back({arithmetic_kernel(c, false), slot_of[depth - 2], slot_of[depth - 1], 0});
        --depth;
        break;
    }
  }
  return depth == 1;
}

}  // namespace

bool lookup(std::string_view word, opcode& c) {
  if (word.size() != 3) return false;  // every instruction word has three letters
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    if (instructions[i].word == word) {
      c = static_cast<opcode>(i);
      return true;
    }
  }
  return false;
}

bool checkni(std::size_t depth, std::size_t pocpar) { return depth >= pocpar; }

void compile() {
  decode();
  code.clear();
  slot_of.assign(1, 0);
  doomed = !emit();
  result_slot = slot_of[0];
  lanes = std::clamp<std::size_t>(lane_budget / slot_of.size(), 1, max_width);
  s.resize(slot_of.size() * lanes);
}

std::size_t width() { return lanes; }

std::int32_t* inputs() { return row(0); }

const std::int32_t* results() { return row(result_slot); }

const std::uint8_t* failures() { return failed.data(); }

void runprogram(std::size_t count) {
  std::fill_n(failed.begin(), count, doomed);
  if (doomed) return;
  for (const step& t : code) {
    std::int32_t* y = row(t.dst);
    switch (t.op) {
      case kernel::set:
        std::fill_n(y, count, t.k);
        break;
      case kernel::copy:
        std::copy_n(row(t.src), count, y);
        break;
      case kernel::neg:
        each(y, from_constant{0}, count, negate);
        break;
      case kernel::add: case kernel::sub: case kernel::mul: case kernel::div: case kernel::mod:
        arithmetic(t.op, y, from_row{row(t.src)}, count);
        break;
      default:
        arithmetic(t.op, y, from_constant{t.k}, count);
        break;
    }
  }
}

}  // namespace stackvm
