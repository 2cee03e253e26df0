#include "explain.h"

#include <span>

#include "report.h"

namespace stackvm {

namespace {

// How many values of a stack a trace line shows, the topmost ones.
constexpr std::size_t shown_depth = 16;

}  // namespace

// One warning for each word of b's program that names no instruction.
void narrator::warn(const block& b) {
  for (const unnamed_word& w : b.unnamed) {
    start(line_of(b, w.index));
    text_ += "warning: ";
    append_unnamed(text_, w);
    emit();
  }
}

// A step of the run of value, read on line.
void narrator::step(const block& b, long line, std::int32_t value, const traced_step& t) {
  start(line, value);
  if (t.op == opcode::NUM) {
    text_ += "NUM ";
    append_number(text_, t.operand);
  } else {
    text_ += instructions[static_cast<std::size_t>(t.op)].word;
  }
  append_position(text_, b, t.word);
  text_ += ": ";
  if (t.stack.empty()) text_ += "(empty)";
  std::span<const std::int32_t> shown = t.stack;
  if (shown.size() > shown_depth) {
    text_ += "...";
    shown = shown.last(shown_depth);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i != 0 || shown.size() != t.stack.size()) text_ += ' ';
    append_number(text_, shown[i]);
  }
  emit();
}

// Why the run of value, read on line, failed.
void narrator::reason(const block& b, long line, std::int32_t value, const traced& t) {
  start(line, value);
  append_reason(text_, b, t);
  emit();
}

void narrator::lines(const block& b, const compiled& c, const machine& m, std::size_t count) {
  const std::int32_t* results = m.results(c);
  const std::uint8_t* failed = m.failures();
  std::size_t done = 0;  // lanes whose lines are written
  for (std::size_t i = 0; i < count; ++i) {
    if (!failed[i] && !how_.trace) continue;
    out_.lines(results + done, failed + done, i - done);
    step_observer on_step;
    if (how_.trace) {
      on_step = [&](const traced_step& t) { step(b, lines_[i], values_[i], t); };
    }
    traced t = trace(b, values_[i], stack_, on_step);
    out_.lines(results + i, failed + i, 1);
    done = i + 1;
    // The machine's verdict is the one written; the tracer only tells why.
    if (failed[i] && t.failed()) reason(b, lines_[i], values_[i], t);
  }
  out_.lines(results + done, failed + done, count - done);
}

void narrator::start(long line) {
  text_ = "stackvm: ";
  if (how_.name.empty()) {
    text_ += "line ";
  } else {
    text_ += how_.name;
    text_ += ':';
  }
  append_number(text_, line);
  text_ += ": ";
}

void narrator::start(long line, std::int32_t value) {
  start(line);
  text_ += "value ";
  append_number(text_, value);
  text_ += ": ";
}

void narrator::emit() {
  text_ += '\n';
  out_.flush();
  err_.write(text_.data(), text_.size());
}

}  // namespace stackvm
