// The tracer: one program run on one input value, instruction by instruction,
// for the reports that tell why a run failed and what each step did. It
// applies the same lane rules as the lane loops, so the two cannot
// disagree on what a run gives; it only knows more about each step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "machine.h"

namespace stackvm {

// How a run ended.
struct traced {
  failure why = failure::none;
  std::int32_t value = 0;   // the result, when why is none
  std::size_t word = 0;     // index in program of the failing word
  std::size_t needs = 0;    // operands: the values the word needs
  std::size_t holds = 0;    // operands: the depth it found; leftover: the depth at the end
  std::int64_t result = 0;  // magnitude and width: the exact result
  bool failed() const { return why != failure::none; }
};

// One instruction that ran, as a trace shows it.
struct traced_step {
  std::size_t word;                     // index in program
  opcode op;
  std::int32_t operand;                 // the k of NUM k
  std::span<const std::int32_t> stack;  // after the step, bottom first
};

using step_observer = std::function<void(const traced_step&)>;

// Runs b's program on input, reusing stack as the operand stack, and calls
// on_step, if set, after every instruction that completes. Stops at the first
// failure; a failing step is not passed to on_step.
traced trace(const block& b, std::int32_t input, std::vector<std::int32_t>& stack, const step_observer& on_step = {});

}  // namespace stackvm
