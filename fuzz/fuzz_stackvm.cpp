// libFuzzer target: the whole pipeline in-process, bytes in, output and
// status out. Besides what the sanitizers catch, it aborts when the output
// breaks a rule that holds for every input, when a small read buffer or a
// SIMD implementation changes anything, when stackvm and the reference
// executor disagree, when the tracer and the batch executor disagree on a
// run, when the pipeline of workers gives other bytes than one thread, or
// when explain changes the output or fails to tell exactly one reason per
// ERROR, naming the word that failed, or when the library, given each
// block's program as text and its values as an array, writes other lines
// or outcomes than the filter and the tracer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "execute.h"
#include "machine.h"
#include "reader.h"
#include "reference.h"
#include "run.h"
#include "stackvm.h"
#include "tracer.h"

namespace {

// One thread on the baseline implementation unless told: the main runs,
// which every other is held to.
run_result run(std::string_view input, std::size_t read, std::size_t write,
               const stackvm::simd::implementation& simd = *stackvm::simd::supported()[0]) {
  return run_in_process(input, pipeline_shape{.read = read, .write = write, .implementation = &simd});
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_stackvm: %s\n", what);
  std::abort();
}

// ERROR, an empty line, or a 32-bit integer in plain decimal.
bool well_formed(std::string_view line) {
  if (line.empty() || line == "ERROR") return true;
  std::string_view digits = line[0] == '-' ? line.substr(1) : line;
  if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || line[0] == '-'))) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  long long v = std::strtoll(std::string(line).c_str(), nullptr, 10);
  return v >= INT32_MIN && v <= INT32_MAX;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> r;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) fail("text ends inside a line");
    r.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return r;
}

// Reads the input block by block as the driver does, runs every value read
// on the batch executor and on the tracer, and fails unless they agree.
// Returns, for each failed run in order, what its reason must name: the
// failing word and its position, or nothing for the one-value rule.
std::vector<std::string> failures_told(std::string_view input) {
  std::vector<std::string> told;
  stackvm::memory_source in(input);
  stackvm::scanner sc(in, 1 << 16, [] {});
  stackvm::block b;
  stackvm::compiled c;
  stackvm::machine m;
  std::vector<std::int32_t> stack;
  try {
    while (stackvm::readprogram(sc, b, true)) {
      if (b.lines.size() != b.program.size()) fail("a word without its line");
      stackvm::compile(b, c);
      std::int32_t n = sc.integer();
      for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t v = sc.integer();
        m.inputs(c)[0] = v;
        stackvm::runprogram(c, m, 1);
        stackvm::traced t = stackvm::trace(b, v, stack);
        if (t.failed() != (m.failures()[0] != 0)) fail("the tracer and the batch disagree on a failure");
        if (!t.failed()) {
          if (t.value != m.results(c)[0]) fail("the tracer and the batch disagree on a result");
          continue;
        }
        if (t.why == stackvm::failure::leftover) {
          told.emplace_back();
        } else {
          told.push_back(std::string(stackvm::instructions[static_cast<std::size_t>(b.program[t.word])].word) + " (line " + std::to_string(b.lines[t.word]) + ", word " +
                         std::to_string(t.word + 1) + ")");
        }
      }
    }
  } catch (const stackvm::malformed_input&) {
    // The runs before the fault are all the driver runs.
  }
  return told;
}

// Runs with explain, standard output and error into one stream, and checks
// that it is the plain output with a reason after each ERROR and warnings
// between blocks.
void check_explain(std::string_view input, const run_result& plain) {
  stackvm::settings how;
  how.explain = true;
  how.sizes = {1 << 16, 1 << 12};
  const run_result both = run_merged(input, how);
  if (both.status() != plain.status()) fail("explain changes the status");
  std::vector<std::string_view> lines = lines_of(both.output);
  if (!plain.diagnostic.empty()) {
    if (lines.empty() || std::string(lines.back()) + "\n" != plain.diagnostic) fail("explain changes the diagnostic");
    lines.pop_back();
  }
  std::vector<std::string> expected = failures_told(input);
  std::string output;
  std::size_t reasons = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (!l.starts_with("stackvm: ")) {
      output.append(l).push_back('\n');
      bool reason_follows = i + 1 < lines.size() && lines[i + 1].starts_with("stackvm: line ") &&
                            lines[i + 1].find(": value ") != std::string_view::npos;
      if (l == "ERROR" && !reason_follows) fail("an ERROR without its reason");
      continue;
    }
    if (!l.starts_with("stackvm: line ")) fail("a report without its line");
    std::size_t value = l.find(": value ");
    if (value == std::string_view::npos) {
      if (l.find(": warning: word ") == std::string_view::npos || !l.ends_with("' names no instruction and does nothing")) {
        fail("neither a reason nor a warning");
      }
      continue;
    }
    if (i == 0 || lines[i - 1] != "ERROR") fail("a reason not after an ERROR");
    if (reasons == expected.size()) fail("more reasons than failed runs");
    std::string_view what = l.substr(l.find(": ", value + 8) + 2);
    const std::string& names = expected[reasons++];
    if (names.empty() ? !(what.starts_with("the program leaves ") && what.ends_with(" values, not 1"))
                      : !what.starts_with(names + " ")) {
      fail("a reason that names another word than the one that failed");
    }
  }
  if (reasons != expected.size()) fail("fewer reasons than failed runs");
  if (output != plain.output) fail("explain changes the output");
}

// Reads the input block by block in place, hands each program's text and
// its values to the library, and writes what the filter would from the
// results and outcomes: a line per value, and the empty line after each
// whole block. Fails where an outcome is not the tracer's.
std::string library_lines(std::string_view input) {
  std::string lines;
  stackvm::scanner sc(input);
  stackvm::block b;
  std::vector<std::int32_t> values, results, stack;
  std::vector<std::uint8_t> outcomes;
  auto run_block = [&](const char* start, const char* end) {
    svm_error err{};
    svm_program* p = svm_compile(start, static_cast<std::size_t>(end - start), &err);
    if (p == nullptr) fail("the library rejects a program the filter read");
    if (svm_warning_count(p) != b.unnamed.size()) fail("the library warns of other words than explain");
    results.assign(values.size(), 0);
    outcomes.assign(values.size(), 0);
    if (svm_run(p, values.data(), values.size(), results.data(), outcomes.data()) != 0) fail("svm_run fails");
    for (std::size_t i = 0; i < values.size(); ++i) {
      const stackvm::traced t = stackvm::trace(b, values[i], stack);
      if (outcomes[i] != static_cast<std::uint8_t>(t.why)) fail("the library's outcome is not the tracer's");
      if ((svm_explain(p, values[i], nullptr, 0) == 0) != !t.failed()) fail("svm_explain and the outcome disagree");
      lines += outcomes[i] == SVM_OK ? std::to_string(results[i]) : "ERROR";
      lines += '\n';
    }
    svm_free(p);
  };
  const char* start = sc.position();
  try {
    while (stackvm::readprogram(sc, b, true)) {
      const char* end = sc.position();
      values.clear();
      const std::int32_t n = sc.integer();
      try {
        for (std::int32_t i = 0; i < n; ++i) values.push_back(sc.integer());
      } catch (const stackvm::malformed_input&) {
        run_block(start, end);  // the values before the fault
        throw;
      }
      run_block(start, end);
      lines += '\n';
      start = sc.position();
    }
  } catch (const stackvm::malformed_input&) {
    // The runs before the fault are all the filter runs.
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const run_result big = run(input, 1 << 16, 1 << 12);  // the whole input in one read

  if (big.status() != 0 && big.status() != 1) fail("status other than 0 or 1");
  if ((big.status() == 1) != !big.diagnostic.empty()) fail("a diagnostic without status 1, or status 1 without one");
  if (!big.diagnostic.empty() &&
      (big.diagnostic.rfind("stackvm: ", 0) != 0 || big.diagnostic.find('\n') != big.diagnostic.size() - 1)) {
    fail("diagnostic is not one stackvm: line");
  }
  if (!big.output.empty() && big.output.back() != '\n') fail("output ends inside a line");
  for (std::size_t at = 0; at < big.output.size();) {
    std::size_t end = big.output.find('\n', at);
    if (!well_formed(std::string_view(big.output).substr(at, end - at))) fail("malformed output line");
    at = end + 1;
  }

  if (run(input, 1 + size % 7, 1) != big) fail("a small read buffer changes the outcome");

  // One thread reading the input in place, whole or up to a point and then
  // through a small buffer.
  const pipeline_shape one{.read = 1 + size % 5, .write = 1, .implementation = stackvm::simd::supported()[0]};
  if (run_in_process(input, one, size % 2 == 0 ? size : size / 2 + size % 5) != big) {
    fail("reading in place changes the outcome");
  }

  // Two workers and chunks of a few values, every chunk boundary and read
  // boundary falling somewhere new, the input read, mapped whole, or mapped
  // up to a point and read after.
  std::size_t read = size % 2 == 0 ? 1 + size % 5 : 64 + size % 300;
  // Each implementation's skims take their turn in the input stage.
  std::size_t mapped = size % 3 == 0 ? 0 : size % 3 == 1 ? size : size / 2 + size % 7;
  const auto simds = stackvm::simd::supported();
  // A mapped input's values, or its small blocks where a chunk holds a piece
  // of them, passed over ahead in pieces of a few bytes; now and then its
  // workers leave, as where memory runs out, and the writer runs the rest.
  const pipeline_shape parallel{.jobs = 2,
                                .chunk = size % 4 == 0 ? 64 : 1 + size % 3,
                                .helpers = 1,
                                .piece = 4 + size % 29,
                                .retire_after = size % 5 == 0 ? 1 + size % 4 : 0,
                                .read = read,
                                .write = 1,
                                .implementation = simds[size / 3 % simds.size()]};
  if (run_in_process(input, parallel, mapped) != big) fail("the pipeline changes the outcome");

  // Every implementation against the baseline.
  for (const stackvm::simd::implementation* simd : simds.subspan(1)) {
    if (run(input, 1 << 16, 1 << 12, *simd) != big) fail("an implementation differs from the baseline");
  }

  reference_result expected = reference(input);
  if (expected.output != big.output) fail("output differs from the reference executor");
  if (expected.status != big.status()) fail("status differs from the reference executor");

  check_explain(input, big);
  if (library_lines(input) != big.output) fail("the library's lines differ from the filter's");
  return 0;
}
