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

// DIV and MOD work on magnitudes, which for any 32-bit value, INT32_MIN
// included, fit 32 unsigned bits; the result then takes its sign.
std::uint32_t magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

std::int32_t signed_as(bool negative, std::uint32_t m) { return static_cast<std::int32_t>(negative ? 0u - m : m); }

// Divides magnitudes with the hardware, for a divisor that differs by lane.
struct hardware_divisor {
  std::uint32_t d;
  std::uint32_t quotient(std::uint32_t a) const { return a / d; }
  std::uint32_t remainder(std::uint32_t a) const { return a % d; }
};

__extension__ typedef unsigned __int128 u128;

// Divides magnitudes by a constant as a multiplication by its reciprocal,
// exact for every 32-bit dividend (Lemire, Kaser and Kurz, "Faster remainder
// by direct computation", 2019): a tenth of the cost of a division.
struct reciprocal_divisor {
  std::uint32_t d;
  std::uint64_t m;  // ceil(2^64 / d), which wraps to 0 for d = 1

  explicit reciprocal_divisor(std::uint32_t v) : d(v), m(~std::uint64_t{0} / v + 1) {}

  std::uint32_t quotient(std::uint32_t a) const {
    return d == 1 ? a : static_cast<std::uint32_t>((u128{m} * a) >> 64);
  }
  std::uint32_t remainder(std::uint32_t a) const {
    return static_cast<std::uint32_t>((u128{m * a} * d) >> 64);  // 0 for d = 1, as m is
  }
};

template <class Divisor>
std::int32_t quotient(std::int32_t y, std::int32_t x, const Divisor& by, std::uint8_t& bad) {
  bool negative = (y < 0) != (x < 0);
  std::uint32_t q = by.quotient(magnitude(y));
  bad |= !negative && q > std::numeric_limits<std::int32_t>::max();  // INT32_MIN / -1
  return signed_as(negative, q);
}

template <class Divisor>
std::int32_t remainder(std::int32_t y, const Divisor& by) {
  return signed_as(y < 0, by.remainder(magnitude(y)));
}

// The divisor of one lane, which fails the run when it is zero.
hardware_divisor divisor_of(std::int32_t x, std::uint8_t& bad) {
  std::uint32_t d = magnitude(x);
  bad |= d == 0;
  return {d + (d == 0)};
}

std::int32_t divide(std::int32_t y, std::int32_t x, std::uint8_t& bad) {
  return quotient(y, x, divisor_of(x, bad), bad);
}
std::int32_t modulo(std::int32_t y, std::int32_t x, std::uint8_t& bad) { return remainder(y, divisor_of(x, bad)); }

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

// ADD, SUB and MUL, whose operand is a row or a constant alike.
template <class Operand>
void limited_arithmetic(kernel op, std::int32_t* y, Operand x, std::size_t count) {
  switch (op) {
    case kernel::add: case kernel::addk: each(y, x, count, add); return;
    case kernel::sub: case kernel::subk: each(y, x, count, sub); return;
    default: each(y, x, count, mul); return;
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

// Emits the code of program, following the stack depth, which is the same
// for every input value. Returns false when every run would fail.
bool emit() {
  std::size_t depth = 1;
  std::size_t a = 0;  // the NUM index into parametre
  // A NUM is held back one word: followed by an arithmetic word, the two
  // become one pass with the operand as a constant.
  bool held = false;
  std::int32_t held_operand = 0;
  for (const std::string& ci : program) {
    opcode c{};
    if (!lookup(ci, c)) continue;
    const instruction& in = instructions[static_cast<std::size_t>(c)];
    if (!checkni(depth, in.pops)) return false;
    if (held && is_arithmetic(c)) {
      if (held_operand == 0 && (c == opcode::DIV || c == opcode::MOD)) return false;
      code.push_back({arithmetic_kernel(c, true), slot_of[depth - 2], 0, held_operand});
    } else {
      if (held) code.push_back({kernel::set, slot_of[depth - 1], 0, held_operand});
      switch (c) {
        case opcode::NUM:
          // The reader only accepts 32-bit operands, so the narrowing is exact.
          held_operand = static_cast<std::int32_t>(parametre[a++]);
          push_slot(depth);
          break;
        case opcode::POP:
          break;
        case opcode::INV:
          code.push_back({kernel::neg, slot_of[depth - 1], 0, 0});
          break;
        case opcode::DUP: {
          std::uint32_t top = slot_of[depth - 1];
          code.push_back({kernel::copy, push_slot(depth), top, 0});
          break;
        }
        case opcode::SWP:
          std::swap(slot_of[depth - 1], slot_of[depth - 2]);
          break;
        default:
          code.push_back({arithmetic_kernel(c, false), slot_of[depth - 2], slot_of[depth - 1], 0});
          break;
      }
    }
    held = c == opcode::NUM;
    depth = depth - in.pops + in.pushes;
  }
  if (held) code.push_back({kernel::set, slot_of[depth - 1], 0, held_operand});
  return depth == 1;
}

}  // namespace

namespace {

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

void compile() {
  code.clear();
  slot_of.assign(1, 0);
  doomed = !emit();
  result_slot = slot_of[0];
  std::size_t slots = slot_of.size();
  lanes = slots <= lane_budget / max_width ? max_width : std::max<std::size_t>(lane_budget / slots, 1);
  // Only ever grown: shrinking and growing again for the next block would
  // clear rows that every run overwrites anyway.
  if (s.size() < slots * lanes) s.resize(slots * lanes);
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
      case kernel::add: case kernel::sub: case kernel::mul:
        limited_arithmetic(t.op, y, from_row{row(t.src)}, count);
        break;
      case kernel::addk: case kernel::subk: case kernel::mulk:
        limited_arithmetic(t.op, y, from_constant{t.k}, count);
        break;
      case kernel::div:
        each(y, from_row{row(t.src)}, count, divide);
        break;
      case kernel::mod:
        each(y, from_row{row(t.src)}, count, modulo);
        break;
      case kernel::divk: {
        reciprocal_divisor by(magnitude(t.k));  // k is never 0
        each(y, from_constant{t.k}, count,
             [by](std::int32_t v, std::int32_t k, std::uint8_t& bad) { return quotient(v, k, by, bad); });
        break;
      }
      case kernel::modk: {
        reciprocal_divisor by(magnitude(t.k));
        each(y, from_constant{t.k}, count, [by](std::int32_t v, std::int32_t, std::uint8_t&) { return remainder(v, by); });
        break;
      }
    }
  }
}

}  // namespace stackvm
