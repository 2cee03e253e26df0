// The batch driver: blocks in, one line per input value out.
#pragma once

#include <cstddef>
#include <string>

#include "isa.h"
#include "output.h"
#include "reader.h"

namespace stackvm {

// The sizes of the input and output buffers; tests make them small.
struct buffer_sizes {
  std::size_t read = scanner::default_capacity;
  std::size_t write = writer::default_capacity;
};

// How execute runs one input; the command line fills it in.
struct settings {
  buffer_sizes sizes;
  isa variant = best_isa();  // the kernels to run
  bool explain = false;
  bool trace = false;
  std::string name;      // the input's file name for reports; empty for standard input
  unsigned jobs = 1;     // workers; 1 runs on the caller's thread alone
  std::size_t chunk = 0; // the size of a work item, 0 for the default
  // Threads that pass over long runs of values in a mapped input ahead of the
  // input stage, -1 for as many as the workers want; and the bytes of each
  // piece they take, 0 for the default.
  int helpers = -1;
  std::size_t piece = 0;
};

// How an input ended. Only a failed input leaves the next one worth running:
// once output is lost or memory has run out, nothing more can be told.
enum class ending { quit, input_failed, fatal };

// The exit status of a run of inputs whose worst ending was e.
constexpr int exit_status(ending e) { return e == ending::quit ? 0 : 1; }

// Runs every block of in until QUIT, writing the result lines to out. After
// malformed input, a failed read or write, or exhausted memory it reports
// what happened in one line on err, once the lines of the runs before have
// reached out.
//
// With explain, each ERROR line is followed on err by the reason of that
// failure, and each word of a program that names no instruction by a
// warning; trace, which implies explain, adds one line per executed
// instruction before the run's line. out is flushed before each line on
// err, so that both streams on one file read in order.
ending execute(source& in, sink& out, sink& err, const settings& how);

// The exit status for in alone, for in-process callers.
inline int execute(source& in, sink& out, sink& err, buffer_sizes sizes = {}) {
  settings how;
  how.sizes = sizes;
  return exit_status(execute(in, out, err, how));
}

}  // namespace stackvm
