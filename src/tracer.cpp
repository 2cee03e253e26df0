/*
 * Runs a block's program on one input, a word at a time, with a vector as the stack, and yields
 * either the one value left or the word and reason it stopped at. Each word passes the depth check
 * before its case reads the stack. A failing word returns before changing the stack, so the
 * caller's s still shows the operands it failed on.
 */
#include "tracer.h"

#include <utility>

namespace stackvm {

namespace {

using rule = std::int32_t (*)(std::int32_t, std::int32_t, std::uint8_t&);
using wide_rule = std::int64_t (*)(std::int32_t, std::int32_t);

struct limited_rule {
  rule apply;
  wide_rule exact;  // what a report shows when apply fails
};

// The default stands for MUL: trace calls this for ADD, SUB and MUL only.
limited_rule limited_rule_of(opcode op) {
  switch (op) {
    case opcode::ADD: return {add, wide_add};
    case opcode::SUB: return {sub, wide_sub};
    default: return {mul, wide_mul};
  }
}

}  // namespace

traced trace(const block& b, std::int32_t input, std::vector<std::int32_t>& s, const step_observer& on_step) {
  traced r;
  s.assign(1, input);
  std::size_t a = 0;  // the NUM index into parametre
  for (std::size_t k = 0; k < b.program.size(); ++k) {
    const opcode op = b.program[k];
    // Skipped words reach no observer and leave r.word at the last word that named an instruction.
    if (op == opcode::none) continue;
    const instruction& in = instructions[static_cast<std::size_t>(op)];
    r.word = k;
    // The cases below index s without checks of their own, so pops must cover what each one reads.
    if (!checkni(s.size(), in.pops)) {
      r.why = failure::operands;
      r.needs = in.pops;
      r.holds = s.size();
      return r;
    }
    std::int32_t operand = 0;
    std::uint8_t bad = 0;
    std::size_t n = s.size();
    switch (op) {
      case opcode::NUM:
        // The reader only accepts 32-bit operands, so the narrowing is exact.
        operand = static_cast<std::int32_t>(b.parametre[a++]);
        s.push_back(operand);
        break;
      case opcode::POP:
        s.pop_back();
        break;
      case opcode::INV: {
        std::int32_t v = negate(s.back(), 0, bad);
        if (bad) {
          r.why = failure::width;
          // Widened before negating: -2147483648 gives 2147483648, which 32 bits cannot hold.
          r.result = -std::int64_t{s.back()};
          return r;
        }
        s.back() = v;
        break;
      }
      case opcode::DUP:
        s.push_back(s.back());
        break;
      case opcode::SWP:
        std::swap(s[n - 1], s[n - 2]);
        break;
      case opcode::ADD: case opcode::SUB: case opcode::MUL: {
        limited_rule f = limited_rule_of(op);
        // The deeper item is the left operand: 7 pushed before 2 makes SUB work on (7, 2).
        std::int32_t v = f.apply(s[n - 2], s[n - 1], bad);
        if (bad) {
          r.why = failure::magnitude;
          r.result = f.exact(s[n - 2], s[n - 1]);
          return r;
        }
        s.pop_back();
        s.back() = v;
        break;
      }
      case opcode::none:
        break;
      case opcode::DIV: case opcode::MOD: {
        std::int32_t y = s[n - 2];
        std::int32_t x = s[n - 1];
        hardware_divisor by = divisor_of(x, bad);
        if (bad) {
          r.why = failure::zero;
          return r;
        }
        std::int32_t v = op == opcode::DIV ? quotient(y, x, by, bad) : remainder(y, by);
        // Only DIV can fail here, as remainder takes no flag: -2147483648 / -1 is 2147483648.
        if (bad) {
          r.why = failure::width;
          r.result = std::int64_t{y} / x;  // x is not 0 here, and 64 bits hold every quotient
          return r;
        }
        s.pop_back();
        s.back() = v;
        break;
      }
    }
    if (on_step) on_step({k, op, operand, s});
  }
  // An empty program passes, its value being the input.
  if (s.size() != 1) {
    r.why = failure::leftover;
    r.holds = s.size();
    return r;
  }
  r.value = s[0];
  return r;
}

}  // namespace stackvm
