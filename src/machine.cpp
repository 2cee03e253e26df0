#include "machine.h"

#include <algorithm>
#include <array>


namespace stackvm {

namespace {

// The slots compile makes room for at once.
constexpr std::size_t shallow_slots = 64;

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
// the same for every input value. Returns none, or the failure that every
// run meets where the code emitted stops.
failure emit(const block& b, compiled& c) {
  std::vector<step>& code = c.code;
  std::vector<std::uint32_t>& slot_of = c.slot_of;
  std::size_t depth = 1;
  std::size_t a = 0;  // the NUM index into parametre
  // A NUM is held back one word: followed by an arithmetic word, the two
  // become one pass with the operand as a constant.
  bool held = false;
  std::int32_t held_operand = 0;
  // A copy or a constant dropped at once is never read, and costs no pass.
  bool duplicated = false;
  for (const opcode op : b.program) {
    if (op == opcode::none) continue;
    const instruction& in = instructions[static_cast<std::size_t>(op)];
    if (!checkni(depth, in.pops)) return failure::operands;
    if (held && is_arithmetic(op)) {
      if (held_operand == 0 && (op == opcode::DIV || op == opcode::MOD)) return failure::zero;
      code.push_back({arithmetic_kernel(op, true), slot_of[depth - 2], 0, held_operand});
    } else {
      if (held && op != opcode::POP) code.push_back({kernel::set, slot_of[depth - 1], 0, held_operand});
      switch (op) {
        case opcode::NUM:
          // The reader only accepts 32-bit operands, so the narrowing is exact.
          held_operand = static_cast<std::int32_t>(b.parametre[a++]);
          push_slot(slot_of, depth);
          break;
        case opcode::POP:
          if (duplicated) code.pop_back();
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
    duplicated = op == opcode::DUP;
    depth = depth - in.pops + in.pushes;
  }
  if (held) code.push_back({kernel::set, slot_of[depth - 1], 0, held_operand});
  return depth == 1 ? failure::none : failure::leftover;
}

}  // namespace

void run_tiny(const block& b, const std::int32_t* values, std::size_t count, std::int32_t* results,
              std::uint8_t* failed) {
  // Only the rows' first count lanes are ever written or read: clearing the
  // whole stack would cost more than a short program takes.
  std::int32_t s[tiny_words + 1][tiny_values];
  std::uint32_t bad[tiny_values] = {};
  for (std::size_t i = 0; i < count; ++i) s[0][i] = values[i];
  std::size_t depth = 1;
  const std::int64_t* operand = b.parametre.data();
  bool doomed = false;
  auto each = [&](std::int32_t* y, const std::int32_t* x, auto rule) {
    for (std::size_t i = 0; i < count; ++i) y[i] = rule(y[i], x[i], bad[i]);
  };
  for (const opcode op : b.program) {
    if (op == opcode::none) continue;
    if (!checkni(depth, instructions[static_cast<std::size_t>(op)].pops)) {
      doomed = true;
      break;
    }
    // Below the top only where the instruction pops: a stack may run empty.
    std::int32_t* top = s[depth - (depth > 0)];
    auto binary = [&](auto rule) {
      each(s[depth - 2], top, rule);
      --depth;
    };
    switch (op) {
      case opcode::NUM: {
        // The reader only accepts 32-bit operands, so the narrowing is exact.
        const auto k = static_cast<std::int32_t>(*operand++);
        for (std::size_t i = 0; i < count; ++i) s[depth][i] = k;
        ++depth;
        break;
      }
      case opcode::POP:
        --depth;
        break;
      case opcode::INV:
        each(top, top, [](std::int32_t y, std::int32_t x, std::uint32_t& f) { return negate(y, x, f); });
        break;
      case opcode::DUP:
        for (std::size_t i = 0; i < count; ++i) s[depth][i] = top[i];
        ++depth;
        break;
      case opcode::SWP:
        for (std::size_t i = 0; i < count; ++i) std::swap(top[i], s[depth - 2][i]);
        break;
      case opcode::ADD: binary([](std::int32_t y, std::int32_t x, std::uint32_t& f) { return add(y, x, f); }); break;
      case opcode::SUB: binary([](std::int32_t y, std::int32_t x, std::uint32_t& f) { return sub(y, x, f); }); break;
      case opcode::MUL: binary([](std::int32_t y, std::int32_t x, std::uint32_t& f) { return mul(y, x, f); }); break;
      case opcode::DIV: binary([](std::int32_t y, std::int32_t x, std::uint32_t& f) { return divide(y, x, f); }); break;
      case opcode::MOD: binary([](std::int32_t y, std::int32_t x, std::uint32_t& f) { return modulo(y, x, f); }); break;
      case opcode::none:
        break;
    }
  }
  doomed = doomed || depth != 1;
  for (std::size_t i = 0; i < count; ++i) {
    results[i] = s[0][i];
    failed[i] = static_cast<std::uint8_t>(doomed || bad[i] != 0);
  }
}

void compile(const block& b, compiled& c) {
  c.code.clear();
  c.slot_of.assign(1, 0);
  // At most a step a word, and one for a NUM held at the end: made room
  // for at once, as growing step by step costs a program compiled afresh
  // several allocations. Most stacks stay shallow.
  c.code.reserve(b.program.size() + 1);
  c.slot_of.reserve(std::min<std::size_t>(b.program.size() + 1, shallow_slots));
  c.doomed_by = emit(b, c);
  c.doomed = c.doomed_by != failure::none;
  c.result_slot = c.slot_of[0];
  // As wide as a whole number of lane groups, when that leaves any lanes.
  // Most programs are shallow enough for full batches, and need no division.
  std::size_t fit = c.slots() <= lane_budget / max_width ? max_width : lane_budget / c.slots();
  c.lanes = fit >= max_width    ? max_width
            : fit >= lane_group ? fit / lane_group * lane_group
                                : std::max<std::size_t>(fit, 1);
}

void runprogram(const compiled& c, machine& m, std::size_t count) {
  if (c.doomed) {
    std::fill_n(m.failed.data(), count, std::uint8_t{1});
    return;
  }
  const batch b{c.code.data(), c.code.size(), m.s.data(), c.lanes, count, m.failed.data()};
  // A few lanes take the plain loops whatever the implementation: the wide
  // ones cost more to enter than so few lanes take to run.
  if (count < lane_group) {
    simd::run_lane_by_lane(b);
  } else {
    m.implementation->run(b);
  }
}

}  // namespace stackvm
