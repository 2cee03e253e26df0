#include "execute.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "machine.h"
#include "pipeline.h"
#include "tracer.h"

namespace stackvm {

namespace {

// Leaves the input where reading it would have, however the run ends.
struct settle_at_exit {
  scanner& in;
  ~settle_at_exit() { in.settle(); }
};

// One block at a time: what was read, its compiled form, the machine that
// runs it and the tracer's stack.
struct driver {
  block b;
  compiled c;
  machine m;
  std::vector<std::int32_t> stack;
};

// Runs the first count lanes and writes their lines.
void runbatch(driver& d, std::size_t count, writer& out) {
  runprogram(d.c, d.m, count);
  out.lines(d.m.results(d.c), d.m.failures(), count);
}

// Runs the block's n values in batches of what the input buffer already
// holds: only the first value of a batch may wait for input, so every line
// is out before stackvm blocks.
void runblock(driver& d, scanner& in, writer& out) {
  std::int32_t* a = d.m.inputs(d.c);
  for (auto left = static_cast<std::size_t>(d.b.n < 0 ? 0 : d.b.n); left > 0;) {
    std::size_t most = std::min(d.c.width(), left);
    std::size_t count = 0;
    try {
      a[0] = in.integer();
      count = 1;
      in.buffered_integers(a, most, count);
    } catch (const malformed_input&) {
      runbatch(d, count, out);  // the values before the fault
      throw;
    }
    runbatch(d, count, out);
    in.release_behind();
    left -= count;
  }
  out.newline();
}

// An item as a report quotes it, bytes that could upset a terminal written as
// escapes, cut after quote_limit bytes; cut marks an item already cut short.
std::string quoted(std::string_view item, bool cut = false) {
  cut = cut || item.size() > quote_limit;
  std::string q = "'";
  for (char c : item.substr(0, quote_limit)) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      q += '\\';
      q += c;
    } else if (u >= 0x20 && u < 0x7f) {
      q += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      q += hex;
    }
  }
  if (cut) q += "...";
  return q + "'";
}

// The offending item of malformed input as a report shows it.
std::string describe(const malformed_input& e) { return e.at_end ? "end of input" : quoted(e.found, e.cut); }

// How many values of a stack a trace line shows, the topmost ones.
constexpr std::size_t shown_depth = 16;

// Writes the lines of explain and trace on err, each after flushing out, so
// that the two streams interleave in the order they tell. The tracer and the
// machine supply what happened; only the wording is decided here.
class narrator {
 public:
  narrator(writer& out, sink& err, const settings& how) : out_(out), err_(err), how_(how) {}

  bool tracing() const { return how_.trace; }

  // One warning for each word of b's program that names no instruction.
  void warn(const block& b) {
    opcode op{};
    for (std::size_t k = 0; k < b.program.size(); ++k) {
      if (lookup(b.program[k], op)) continue;
      start(line_of(b, k));
      text_ += "warning: word ";
      number(static_cast<long long>(k + 1));
      text_ += ' ';
      text_ += quoted(b.program[k]);
      text_ += " names no instruction and does nothing";
      emit();
    }
  }

  // A step of the run of value, read on line.
  void step(const block& b, long line, std::int32_t value, const traced_step& t) {
    start(line, value);
    if (t.op == opcode::NUM) {
      text_ += "NUM ";
      number(t.operand);
    } else {
      text_ += instructions[static_cast<std::size_t>(t.op)].word;
    }
    position(b, t.word);
    text_ += ": ";
    if (t.stack.empty()) text_ += "(empty)";
    std::span<const std::int32_t> shown = t.stack;
    if (shown.size() > shown_depth) {
      text_ += "...";
      shown = shown.last(shown_depth);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i != 0 || shown.size() != t.stack.size()) text_ += ' ';
      number(shown[i]);
    }
    emit();
  }

  // Why the run of value, read on line, failed.
  void reason(const block& b, long line, std::int32_t value, const traced& t) {
    start(line, value);
    if (t.why == fault::leftover) {
      text_ += "the program leaves ";
      number(static_cast<long long>(t.holds));
      text_ += " values, not 1";
      emit();
      return;
    }
    text_ += b.program[t.word];
    position(b, t.word);
    switch (t.why) {
      case fault::operands:
        text_ += " needs ";
        number(static_cast<long long>(t.needs));
        text_ += ", the stack holds ";
        number(static_cast<long long>(t.holds));
        break;
      case fault::magnitude:
        text_ += " gives ";
        number(t.result);
        text_ += ", beyond the magnitude limit ";
        number(magnitude_limit);
        break;
      case fault::zero:
        text_ += " divides by zero";
        break;
      case fault::width:
        text_ += " gives ";
        number(t.result);
        text_ += ", beyond 32 bits";
        break;
      case fault::none: case fault::leftover:
        break;
    }
    emit();
  }

 private:
  static long line_of(const block& b, std::size_t k) { return k < b.lines.size() ? b.lines[k] : 0; }

  void start(long line) {
    text_ = "stackvm: ";
    if (how_.name.empty()) {
      text_ += "line ";
    } else {
      text_ += how_.name;
      text_ += ':';
    }
    number(line);
    text_ += ": ";
  }

  void start(long line, std::int32_t value) {
    start(line);
    text_ += "value ";
    number(value);
    text_ += ": ";
  }

  void position(const block& b, std::size_t k) {
    text_ += " (line ";
    number(line_of(b, k));
    text_ += ", word ";
    number(static_cast<long long>(k + 1));
    text_ += ')';
  }

  void number(long long v) {
    char digits[24];
    text_.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
  }

  void emit() {
    text_ += '\n';
    out_.flush();
    err_.write(text_.data(), text_.size());
  }

  writer& out_;
  sink& err_;
  const settings& how_;
  std::string text_;
};

// The values of a batch as read, and the line of each: runprogram overwrites
// the row it takes them from.
struct batch_inputs {
  std::array<std::int32_t, max_width> values;
  std::array<long, max_width> lines;
};

// runbatch for explain and trace: the lines of the first count lanes, the
// reason after each ERROR and, when tracing, the steps before each line.
void runbatch_told(driver& d, const batch_inputs& v, std::size_t count, writer& out, narrator& tell) {
  runprogram(d.c, d.m, count);
  const std::int32_t* results = d.m.results(d.c);
  const std::uint8_t* failed = d.m.failures();
  std::size_t done = 0;  // lanes whose lines are written
  for (std::size_t i = 0; i < count; ++i) {
    if (!failed[i] && !tell.tracing()) continue;
    out.lines(results + done, failed + done, i - done);
    step_observer on_step;
    if (tell.tracing()) {
      on_step = [&](const traced_step& t) { tell.step(d.b, v.lines[i], v.values[i], t); };
    }
    traced t = trace(d.b, v.values[i], d.stack, on_step);
    out.lines(results + i, failed + i, 1);
    done = i + 1;
    // The machine's verdict is the one written; the tracer only tells why.
    if (failed[i] && t.failed()) tell.reason(d.b, v.lines[i], v.values[i], t);
  }
  out.lines(results + done, failed + done, count - done);
}

// runblock for explain and trace: values are read one at a time, to know the
// line of each, but a batch still takes only what the buffer holds beyond
// its first value.
void runblock_told(driver& d, scanner& in, writer& out, narrator& tell) {
  std::int32_t* a = d.m.inputs(d.c);
  batch_inputs v;
  for (auto left = static_cast<std::size_t>(d.b.n < 0 ? 0 : d.b.n); left > 0;) {
    std::size_t most = std::min(d.c.width(), left);
    std::size_t count = 0;
    try {
      do {
        if (count == 0) {
          a[0] = in.integer();
        } else if (!in.buffered_integer(a[count])) {
          break;
        }
        v.values[count] = a[count];
        v.lines[count] = in.line();
      } while (++count < most);
    } catch (const malformed_input&) {
      runbatch_told(d, v, count, out, tell);  // the values before the fault
      throw;
    }
    runbatch_told(d, v, count, out, tell);
    left -= count;
  }
  out.newline();
}

void run(scanner& in, writer& out, sink& err, const settings& how) {
  driver d;
  d.m.implementation = how.implementation;
  if (!how.explain && !how.trace) {
    while (readprogram(in, d.b)) {
      compile(d.b, d.c);
      d.b.n = in.integer();
      runblock(d, in, out);
      in.release_behind();
    }
    return;
  }
  narrator tell(out, err, how);
  while (readprogram(in, d.b, true)) {
    tell.warn(d.b);
    compile(d.b, d.c);
    d.b.n = in.integer();
    runblock_told(d, in, out, tell);
  }
}

}  // namespace

ending execute(source& in, sink& out, sink& err, const settings& how) {
  // Reports are formatted without allocating, so that exhausted memory can
  // still be told; room for any path the system can open.
  char report[4352] = "";
  const char* name = how.name.c_str();
  ending end = ending::input_failed;
  std::unique_ptr<writer> w;
  try {
    w = std::make_unique<writer>(out, how.sizes.write, *how.implementation);
    writer& lines = *w;
    // Explain and trace tell of each run in order, so they keep to one thread.
    bool threads = how.pipeline.jobs > 1 && !how.explain && !how.trace;
    if (!threads || !run_pipeline(in, lines, how)) {
      scanner sc(in, how.sizes.read, [&lines] { lines.flush(); }, *how.implementation);
      sc.map();
      settle_at_exit settled{sc};
      run(sc, lines, err, how);
    }
  } catch (const malformed_input& e) {
    if (how.name.empty()) {
      std::snprintf(report, sizeof report, "stackvm: line %ld: expected %s, found %s\n", e.line, e.expected,
                    describe(e).c_str());
    } else {
      std::snprintf(report, sizeof report, "stackvm: %s:%ld: expected %s, found %s\n", name, e.line, e.expected,
                    describe(e).c_str());
    }
  } catch (const read_error& e) {
    if (how.name.empty()) {
      std::snprintf(report, sizeof report, "stackvm: read error: %s\n", std::strerror(e.error));
    } else {
      std::snprintf(report, sizeof report, "stackvm: %s: %s\n", name, std::strerror(e.error));
    }
  } catch (const write_error& e) {
    std::snprintf(report, sizeof report, "stackvm: write error: %s\n", std::strerror(e.error));
    end = ending::fatal;
  } catch (const std::bad_alloc&) {
    std::snprintf(report, sizeof report, "stackvm: memory exhausted\n");
    end = ending::fatal;
  }
  try {
    if (w) w->flush();
  } catch (const write_error& e) {
    std::snprintf(report, sizeof report, "stackvm: write error: %s\n", std::strerror(e.error));
    end = ending::fatal;
  }
  if (report[0] == '\0') return ending::quit;
  // A name too long for the report still leaves it a whole line.
  std::size_t size = std::strlen(report);
  report[size - 1] = '\n';
  try {
    err.write(report, size);
  } catch (const write_error&) {
    // Nowhere left to tell; the status still does.
  }
  return end;
}

}  // namespace stackvm
