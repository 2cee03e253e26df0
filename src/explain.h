// Explain and trace: the lines that tell why each run failed, what each
// step did, and which words name no instruction, on standard error, each
// after flushing standard output, so that the two streams interleave in
// the order they tell. The tracer and the machine supply what happened;
// only the wording is decided here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"
#include "output.h"
#include "settings.h"
#include "tracer.h"

namespace stackvm {

class narrator {
 public:
  narrator(writer& out, sink& err, const settings& how) : out_(out), err_(err), how_(how) {}

  // One warning for each word of b's program that names no instruction.
  void warn(const block& b);

  // The value that lane i of the next batch runs, read on line.
  void read(std::size_t i, std::int32_t value, long line) {
    values_[i] = value;
    lines_[i] = line;
  }

  // The lines of the first count lanes, which m ran with c, the reason after
  // each ERROR and, when tracing, the steps before each line.
  void lines(const block& b, const compiled& c, const machine& m, std::size_t count);

 private:
  // A step of the run of value, read on line.
  void step(const block& b, long line, std::int32_t value, const traced_step& t);
  // Why the run of value, read on line, failed.
  void reason(const block& b, long line, std::int32_t value, const traced& t);

  static long line_of(const block& b, std::size_t k) { return k < b.lines.size() ? b.lines[k] : 0; }
  void start(long line);
  void start(long line, std::int32_t value);
  void emit();

  writer& out_;
  sink& err_;
  const settings& how_;
  std::string text_;
  // The values of a batch as read, and the line of each: runprogram
  // overwrites the row it takes them from.
  std::array<std::int32_t, max_width> values_{};
  std::array<long, max_width> lines_{};
  std::vector<std::int32_t> stack_;  // the tracer's
};

}  // namespace stackvm
