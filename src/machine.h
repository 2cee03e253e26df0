// The stack machine: the instruction set, a block as the reader leaves it,
// its compiled form, and the machine that runs it on a batch of input values.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lanes.h"
#include "simd/batch.h"
#include "simd/implementation.h"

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
  none,  // a word that names no instruction, and does nothing; not in the table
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

static_assert(std::all_of(instructions.begin(), instructions.end(), [](const instruction& i) { return i.word.size() == 3; }),
              "lookup takes instruction words as three bytes");

namespace instruction_words {

// A word of three bytes as one number.
constexpr std::uint32_t key(const char* w) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(w[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[2])) << 16;
}

// The instruction words hashed into slots by a multiplier that gives each
// its own, found when compiled; an empty slot holds a key no word has.
inline constexpr unsigned slot_bits = 5;
inline constexpr std::uint32_t no_word = ~std::uint32_t{0};

struct table {
  std::uint32_t multiplier = 0;
  std::array<std::uint32_t, std::size_t{1} << slot_bits> keys{};
  std::array<opcode, std::size_t{1} << slot_bits> codes{};
};

constexpr unsigned slot(std::uint32_t multiplier, std::uint32_t k) { return (k * multiplier) >> (32 - slot_bits); }

inline constexpr table words = [] {
  for (std::uint32_t m = 0x9e3779b1;; m += 2) {
    table t;
    t.multiplier = m;
    t.keys.fill(no_word);
    bool apart = true;
    for (std::size_t i = 0; i < instructions.size() && apart; ++i) {
      const std::uint32_t k = key(instructions[i].word.data());
      apart = t.keys[slot(m, k)] == no_word;
      t.keys[slot(m, k)] = k;
      t.codes[slot(m, k)] = static_cast<opcode>(i);
    }
    if (apart) return t;
  }
}();

}  // namespace instruction_words

// The instruction the three bytes at w name, or opcode::none.
inline opcode lookup_three(const char* w) {
  const std::uint32_t k = instruction_words::key(w);
  const unsigned at = instruction_words::slot(instruction_words::words.multiplier, k);
  return instruction_words::words.keys[at] == k ? instruction_words::words.codes[at] : opcode::none;
}

// The instruction the word names, or opcode::none: one look-up, as every
// instruction word is three bytes.
inline opcode lookup(std::string_view word) { return word.size() == 3 ? lookup_three(word.data()) : opcode::none; }

// Room made in program and parametre for each block before it is read; it
// does not limit their length.
inline constexpr std::size_t reserved_words = 1047;

// A word that names no instruction, as a warning quotes it.
struct unnamed_word {
  std::size_t index;  // in program
  std::string text;
};

// One block as the reader leaves it: what every word before END names, a
// byte a word, the operand of each NUM in program order, and the count of
// input values. Where the reader was asked to record them, for reports
// that point at a word, lines holds the line of each word and unnamed the
// words that name no instruction; both are empty otherwise.
struct block {
  std::vector<opcode> program;
  std::vector<std::int64_t> parametre;
  std::int32_t n = 0;
  std::vector<long> lines;
  std::vector<unnamed_word> unnamed;
};

// What ended a failed run, or none.
enum class failure : std::uint8_t {
  none,
  operands,   // an instruction found fewer values than it needs
  magnitude,  // ADD, SUB or MUL gave a result beyond the magnitude limit
  zero,       // DIV or MOD met a zero divisor
  width,      // INV or DIV gave a result that does not fit 32 bits
  leftover,   // the program ended with other than one value
};

static_assert(failure_code_of_flag(magnitude_bit) == static_cast<int>(failure::magnitude) &&
              failure_code_of_flag(zero_bit) == static_cast<int>(failure::zero) &&
              failure_code_of_flag(width_bit) == static_cast<int>(failure::width));

// Storage whose new elements are left as they are: compile writes every
// step it keeps, and clearing the room first would cost it as much again.
template <class T>
struct uncleared_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uncleared_allocator<U>;
  };
  uncleared_allocator() = default;
  template <class U>
  uncleared_allocator(const uncleared_allocator<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A block's program decoded once into the code that runprogram executes,
// with the checks that do not depend on the input value already decided:
// the operand check of every instruction and the one-value rule. Immutable
// once built, so any number of machines may run it at once.
struct compiled {
  std::vector<step, uncleared_allocator<step>> code;
  // Which slot of s holds each stack position as compile walks the program,
  // after two entries for the positions below the bottom; SWP only
  // exchanges two entries, so a run moves no stack pointer.
  std::vector<std::uint32_t> slot_of;
  std::size_t slot_count = 1;  // the slots the code uses
  bool doomed = false;  // every run fails, whatever its input value
  // Why, where doomed: the failure every run meets at the latest, after
  // the code emitted before it, in which a run may fail sooner.
  failure doomed_by = failure::none;
  std::uint32_t result_slot = 0;
  std::size_t lanes = max_width;  // how many lanes a batch may fill

  // Fewer than max_width when the stack is deep.
  std::size_t width() const { return lanes; }
  std::size_t slots() const { return slot_count; }
};

// Compiles b into c, reusing c's storage.
void compile(const block& b, compiled& c);

// Lanes times slots kept within this many values, so that a batch stays in
// cache and a deep stack costs memory in proportion to its depth only.
inline constexpr std::size_t lane_budget = std::size_t{1} << 16;

// Rows start on a cache line, as wide as the widest vector: a load that
// straddles two lines costs two.
inline constexpr std::size_t row_alignment = 64;

// Storage for rows of lanes, aligned for the loops.
template <class T>
struct row_allocator {
  using value_type = T;
  row_allocator() = default;
  template <class U>
  row_allocator(const row_allocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{row_alignment}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{row_alignment}); }
  friend bool operator==(const row_allocator&, const row_allocator&) { return true; }
};

// The state of runs over one batch, owned by one worker. s is the operand
// stack of every lane: row k holds slot k of each lane's stack.
struct machine {
  std::vector<std::int32_t, row_allocator<std::int32_t>> s;
  std::array<std::uint8_t, max_width> failed{};
  const simd::implementation* implementation = &simd::best();  // whose loops runprogram runs

  // Makes room for c and returns the row where runprogram takes the input
  // values, one per lane.
  std::int32_t* inputs(const compiled& c) {
    // Only ever grown: shrinking and growing again for the next block would
    // clear rows that every run overwrites anyway.
    if (s.size() < c.slots() * c.lanes) s.resize(c.slots() * c.lanes);
    return s.data();
  }
  // Takes the most room any program's rows need.
  void reserve() { s.reserve(lane_budget); }
  // After runprogram: each lane's result, and nonzero for a failed lane.
  const std::int32_t* results(const compiled& c) const { return s.data() + c.result_slot * c.lanes; }
  const std::uint8_t* failures() const { return failed.data(); }
};

// Runs c on the first count lanes of m, which inputs(c) has prepared, with
// m.implementation's loops, which the CPU must support; fewer than
// lane_group lanes run one at a time.
void runprogram(const compiled& c, machine& m, std::size_t count);

// Runs a program of tiny_words words at most, with the operands of its
// NUMs, over count values, at most tiny_values, straight from what its
// words name: each instruction over all the values at once, a row of the
// stack per depth, by the lane rules. Gives the result of each and nonzero
// in failed for each that fails. values holds room for tiny_values.
void run_tiny(const opcode* program, std::size_t words, const std::int64_t* operands, const std::int32_t* values,
              std::size_t count, std::int32_t* results, std::uint8_t* failed);

// run_tiny on b's program.
inline void run_tiny(const block& b, const std::int32_t* values, std::size_t count, std::int32_t* results,
                     std::uint8_t* failed) {
  run_tiny(b.program.data(), b.program.size(), b.parametre.data(), values, count, results, failed);
}

// Whether a stack of the given depth holds the pocpar values an instruction
// needs.
inline bool checkni(std::size_t depth, std::size_t pocpar) { return depth >= pocpar; }

}  // namespace stackvm
