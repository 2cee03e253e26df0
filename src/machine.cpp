#include "machine.h"

#include <algorithm>
#include <array>

namespace stackvm {

namespace {

// Lanes times slots kept within this many values, so that a batch stays in
// cache and a deep stack costs memory in proportion to its depth only.
constexpr std::size_t lane_budget = std::size_t{1} << 16;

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
void each(std::int32_t* __restrict y, Operand x, std::uint8_t* __restrict bad, std::size_t count, Rule rule) {
  for (std::size_t i = 0; i < count; ++i) y[i] = rule(y[i], x[i], bad[i]);
}

// ADD, SUB and MUL, whose operand is a row or a constant alike.
template <class Operand>
void limited_arithmetic(kernel op, std::int32_t* y, Operand x, std::uint8_t* bad, std::size_t count) {
  switch (op) {
    case kernel::add: case kernel::addk: each(y, x, bad, count, add); return;
    case kernel::sub: case kernel::subk: each(y, x, bad, count, sub); return;
    default: each(y, x, bad, count, mul); return;
  }
}

bool is_arithmetic(opcode c) { return c >= opcode::ADD; }

kernel arithmetic_kernel(opcode c, bool constant) {
  auto base = static_cast<unsigned>(constant ? kernel::addk : kernel::add);
  return static_cast<kernel>(base + static_cast<unsigned>(c) - static_cast<unsigned>(opcode::ADD));
}

// Positions below the top always hold distinct slots, and a push reuses the
// slot its position had before or takes a new one.
std::uint32_t push_slot(std::vector<std::uint32_t>& slot_of, std::size_t depth) {
  if (depth == slot_of.size()) slot_of.push_back(static_cast<std::uint32_t>(depth));
  return slot_of[depth];
}

// Emits the code of b's program into c, following the stack depth, which is
// the same for every input value. Returns false when every run would fail.
bool emit(const block& b, compiled& c) {
  std::vector<step>& code = c.code;
  std::vector<std::uint32_t>& slot_of = c.slot_of;
  std::size_t depth = 1;
  std::size_t a = 0;  // the NUM index into parametre
  // A NUM is held back one word: followed by an arithmetic word, the two
  // become one pass with the operand as a constant.
  bool held = false;
  std::int32_t held_operand = 0;
  for (const std::string& ci : b.program) {
    opcode op{};
    if (!lookup(ci, op)) continue;
    const instruction& in = instructions[static_cast<std::size_t>(op)];
    if (!checkni(depth, in.pops)) return false;
    if (held && is_arithmetic(op)) {
      if (held_operand == 0 && (op == opcode::DIV || op == opcode::MOD)) return false;
      code.push_back({arithmetic_kernel(op, true), slot_of[depth - 2], 0, held_operand});
    } else {
      if (held) code.push_back({kernel::set, slot_of[depth - 1], 0, held_operand});
      switch (op) {
        case opcode::NUM:
          // The reader only accepts 32-bit operands, so the narrowing is exact.
          held_operand = static_cast<std::int32_t>(b.parametre[a++]);
          push_slot(slot_of, depth);
          break;
        case opcode::POP:
          break;
        case opcode::INV:
          code.push_back({kernel::neg, slot_of[depth - 1], 0, 0});
          break;
        case opcode::DUP: {
          std::uint32_t top = slot_of[depth - 1];
          code.push_back({kernel::copy, push_slot(slot_of, depth), top, 0});
          break;
        }
        case opcode::SWP:
          std::swap(slot_of[depth - 1], slot_of[depth - 2]);
          break;
        default:
          code.push_back({arithmetic_kernel(op, false), slot_of[depth - 2], slot_of[depth - 1], 0});
          break;
      }
    }
    held = op == opcode::NUM;
    depth = depth - in.pops + in.pushes;
  }
  if (held) code.push_back({kernel::set, slot_of[depth - 1], 0, held_operand});
  return depth == 1;
}

static_assert(std::all_of(instructions.begin(), instructions.end(), [](const instruction& i) { return i.word.size() == 3; }),
              "lookup compares instruction words as three bytes");

// Every instruction word has three letters; as one number they compare at once.
constexpr std::uint32_t key(std::string_view w) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(w[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[2])) << 16;
}

constexpr auto keys = [] {
  std::array<std::uint32_t, instructions.size()> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = key(instructions[i].word);
  return k;
}();

}  // namespace

bool lookup(std::string_view word, opcode& c) {
  if (word.size() != 3) return false;
  std::uint32_t k = key(word);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == k) {
      c = static_cast<opcode>(i);
      return true;
    }
  }
  return false;
}

bool checkni(std::size_t depth, std::size_t pocpar) { return depth >= pocpar; }

void compile(const block& b, compiled& c) {
  c.code.clear();
  c.slot_of.assign(1, 0);
  c.doomed = !emit(b, c);
  c.result_slot = c.slot_of[0];
  std::size_t slots = c.slots();
  c.lanes = slots <= lane_budget / max_width ? max_width : std::max<std::size_t>(lane_budget / slots, 1);
}

std::int32_t* machine::inputs(const compiled& c) {
  // Only ever grown: shrinking and growing again for the next block would
  // clear rows that every run overwrites anyway.
  if (s.size() < c.slots() * c.lanes) s.resize(c.slots() * c.lanes);
  return s.data();
}

void runprogram(const compiled& c, machine& m, std::size_t count) {
  std::uint8_t* bad = m.failed.data();
  std::fill_n(bad, count, c.doomed);
  if (c.doomed) return;
  auto row = [&](std::uint32_t slot) { return m.s.data() + slot * c.lanes; };
  for (const step& t : c.code) {
    std::int32_t* y = row(t.dst);
    switch (t.op) {
      case kernel::set:
        std::fill_n(y, count, t.k);
        break;
      case kernel::copy:
        std::copy_n(row(t.src), count, y);
        break;
      case kernel::neg:
        each(y, from_constant{0}, bad, count, negate);
        break;
      case kernel::add: case kernel::sub: case kernel::mul:
        limited_arithmetic(t.op, y, from_row{row(t.src)}, bad, count);
        break;
      case kernel::addk: case kernel::subk: case kernel::mulk:
        limited_arithmetic(t.op, y, from_constant{t.k}, bad, count);
        break;
      case kernel::div:
        each(y, from_row{row(t.src)}, bad, count, divide);
        break;
      case kernel::mod:
        each(y, from_row{row(t.src)}, bad, count, modulo);
        break;
      case kernel::divk: {
        reciprocal_divisor by(magnitude(t.k));  // k is never 0
        each(y, from_constant{t.k}, bad, count,
             [by](std::int32_t v, std::int32_t k, std::uint8_t& fail) { return quotient(v, k, by, fail); });
        break;
      }
      case kernel::modk: {
        reciprocal_divisor by(magnitude(t.k));
        each(y, from_constant{t.k}, bad, count,
             [by](std::int32_t v, std::int32_t, std::uint8_t&) { return remainder(v, by); });
        break;
      }
    }
  }
}

}  // namespace stackvm
