#include "machine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>


namespace stackvm {

namespace {

// What the word before leaves for the next to do: a NUM is held back one
// word, so that followed by an arithmetic word the two become one pass with
// the operand as a constant; and a copy dropped at once is never read, and
// costs no pass.
enum emit_state : std::uint8_t { plain, held, duplicated, emit_states };

// What emit does for one word after one state: every word goes through the
// same few loads, selects and stores, with no branch on which instruction
// it is, since on generated programs such a branch is a guess lost at
// nearly every word.
struct move {
  std::uint8_t pops;
  std::int8_t depth_change;
  std::uint8_t sets_held;  // a held NUM sets its slot first
  kernel op;               // the word's own step
  std::uint8_t dst_depth;  // it writes the new top (0), the top (1) or the one below (2)
  std::int8_t steps;       // steps kept: its own, less a copy taken back
  std::uint8_t takes_operand;
  std::uint8_t zero_dooms;  // a held operand of 0 dooms it
  emit_state next;
  // Selects as masks of all ones or none, which the loop would otherwise
  // form for every word: the top as src, the held NUM's operand as the
  // constant, the two topmost slots exchanged, the next operand held.
  std::uint32_t src_mask = 0, fold_mask = 0, swap_mask = 0, take_mask = 0;
};

constexpr std::uint32_t mask_of(bool b) { return 0u - static_cast<std::uint32_t>(b); }

constexpr move move_of(emit_state state, opcode code) {
  if (code == opcode::none) return {0, 0, 0, kernel::set, 1, 0, 0, 0, state};
  const instruction& in = instructions[static_cast<std::size_t>(code)];
  move m{in.pops, static_cast<std::int8_t>(in.pushes - in.pops), 0, kernel::set, 1, 0, 0, 0, plain};
  const bool arithmetic = code >= opcode::ADD;
  const bool folds = arithmetic && state == held;
  m.sets_held = state == held && !arithmetic && code != opcode::POP;
  if (arithmetic) {
    const auto nth = static_cast<unsigned>(code) - static_cast<unsigned>(opcode::ADD);
    m.op = static_cast<kernel>(static_cast<unsigned>(folds ? kernel::addk : kernel::add) + nth);
    m.dst_depth = 2;
    m.src_mask = mask_of(!folds);
    m.fold_mask = mask_of(folds);
    m.steps = 1;
    m.zero_dooms = folds && (code == opcode::DIV || code == opcode::MOD);
  }
  switch (code) {
    case opcode::NUM:
      m.takes_operand = 1;
      m.take_mask = mask_of(true);
      m.next = held;
      break;
    case opcode::POP:
      m.steps = state == duplicated ? -1 : 0;
      break;
    case opcode::INV:
      m.op = kernel::neg;
      m.steps = 1;
      break;
    case opcode::DUP:
      m.op = kernel::copy;
      m.dst_depth = 0;
      m.src_mask = mask_of(true);
      m.steps = 1;
      m.next = duplicated;
      break;
    case opcode::SWP:
      m.swap_mask = mask_of(true);
      break;
    default:
      break;
  }
  return m;
}

constexpr std::size_t codes = static_cast<std::size_t>(opcode::none) + 1;

inline constexpr auto moves = [] {
  std::array<std::array<move, codes>, emit_states> t{};
  for (std::size_t s = 0; s < emit_states; ++s)
    for (std::size_t c = 0; c < codes; ++c) t[s][c] = move_of(static_cast<emit_state>(s), static_cast<opcode>(c));
  return t;
}();

// The words emit walks between checks that slot_of has room for the
// deepest stack they can reach.
constexpr std::size_t emit_piece = 256;

// Below position 0, slot_of keeps two entries that words at depth 0 or 1
// read and write as if they had two values under them, so that no word
// needs a branch on its depth; the steps that would use them are never
// kept.
constexpr std::size_t slot_guard = 2;

// A value the compiler may not merge with its neighbours in memory.
inline std::uint32_t apart(std::uint32_t v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#endif
  return v;
}

// Emits the code of b's program into c, following the stack depth, which is
// the same for every input value. Returns none, or the failure that every
// run meets where the code emitted stops.
failure emit(const block& b, compiled& c) {
  // At most a step a word, and one for a NUM held at the end; each word
  // writes up to two steps past the last one kept.
  c.code.resize(b.program.size() + 2);
  step* code = c.code.data();
  std::size_t n = 0;
  std::vector<std::uint32_t>& slot_of = c.slot_of;
  // Only what lies below high is ever read, so what an earlier program
  // left above it stays.
  if (slot_of.size() < slot_guard + 2) slot_of.resize(slot_guard + 2);
  std::uint32_t* slot = slot_of.data() + slot_guard;
  slot[0] = 0;
  slot[1] = 1;
  // Positions below high hold their slots; slot[high] == high, the slot a
  // push past them takes.
  std::size_t depth = 1;
  std::uint32_t high = 1;
  // Every word loads an operand and a NUM keeps it: read past the last one,
  // the load stays on the last.
  static constexpr std::int64_t no_operand = 0;
  const std::int64_t* operands = b.parametre.empty() ? &no_operand : b.parametre.data();
  const std::size_t last_operand = b.parametre.empty() ? 0 : b.parametre.size() - 1;
  std::size_t a = 0;
  const std::array<move, codes>* after = &moves[plain];  // the moves after the word before
  std::int32_t held_operand = 0;
  failure outcome = failure::none;
  for (std::size_t at = 0; at < b.program.size() && outcome == failure::none; at += emit_piece) {
    const std::size_t piece_end = std::min(b.program.size(), at + emit_piece);
    // Each word of the piece may push one slot more: room for them, and no
    // more, as a program the library keeps keeps this room too.
    const std::size_t room = slot_guard + high + (piece_end - at) + 1;
    if (slot_of.size() < room) {
      slot_of.resize(room);
      slot = slot_of.data() + slot_guard;
    }
    for (std::size_t i = at; i < piece_end; ++i) {
      const move& m = (*after)[static_cast<std::size_t>(b.program[i])];
      if (!checkni(depth, m.pops)) {
        outcome = failure::operands;
        break;
      }
      if ((m.zero_dooms & static_cast<std::uint8_t>(held_operand == 0)) != 0) {
        outcome = failure::zero;
        break;
      }
      std::uint32_t* top = slot + depth;
      // Loaded one at a time, as stored: a load that spans two slots where
      // a store wrote one waits for the store to reach the cache.
      const std::uint32_t below = apart(top[-2]), under = apart(top[-1]);
      // Selects as masks, where a compiler would otherwise guess with a
      // branch.
      code[n] = {kernel::set, under, 0, held_operand};
      n += m.sets_held;
      code[n] = {m.op, top[-static_cast<std::ptrdiff_t>(m.dst_depth)], under & m.src_mask,
                 static_cast<std::int32_t>(static_cast<std::uint32_t>(held_operand) & m.fold_mask)};
      n += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.steps));
      const std::uint32_t swapped = (under ^ below) & m.swap_mask;
      top[-1] = under ^ swapped;
      top[-2] = below ^ swapped;
      // The reader only accepts 32-bit operands, so the narrowing is exact.
      const auto operand = static_cast<std::uint32_t>(operands[std::min(a, last_operand)]);
      held_operand = static_cast<std::int32_t>((static_cast<std::uint32_t>(held_operand) & ~m.take_mask) | (operand & m.take_mask));
      a += m.takes_operand;
      after = &moves[m.next];
      depth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.depth_change));
      high += depth > high;
      slot[high] = high;
    }
  }
  if (outcome == failure::none && after == &moves[held]) code[n++] = {kernel::set, slot[depth - 1], 0, held_operand};
  c.code.resize(n);
  c.slot_count = high;
  c.result_slot = slot[0];
  if (outcome != failure::none) return outcome;
  return depth == 1 ? failure::none : failure::leftover;
}

}  // namespace

void run_tiny(const opcode* program, std::size_t words, const std::int64_t* operands, const std::int32_t* values,
              std::size_t count, std::int32_t* results, std::uint8_t* failed) {
  // Only the rows' first count lanes are ever read: clearing the whole
  // stack would cost more than a short program takes. The first row is
  // copied whole, one move where count values were a call to copy them:
  // values holds tiny_values, the last ones perhaps never set.
  std::int32_t s[tiny_words + 1][tiny_values];
  std::uint32_t bad[tiny_values] = {};
  std::memcpy(s[0], values, sizeof s[0]);
  std::size_t depth = 1;
  const std::int64_t* operand = operands;
  bool doomed = false;
  auto each = [&](std::int32_t* y, const std::int32_t* x, auto rule) {
    for (std::size_t i = 0; i < count; ++i) y[i] = rule(y[i], x[i], bad[i]);
  };
  for (const opcode op : std::span(program, words)) {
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
  c.doomed_by = emit(b, c);
  c.doomed = c.doomed_by != failure::none;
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
