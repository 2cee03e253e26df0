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
  std::string name;  // the input's file name in reports, empty for standard input
};

// Runs every block of in until QUIT, writing the result lines to out. Returns
// the exit status: 0 after QUIT; 1 after malformed input, a failed read or
// write, or exhausted memory, which it reports in one line on err once the
// lines of the runs before have reached out.
//
// With explain, each ERROR line is followed on err by the reason of that
// failure, and each word of a program that names no instruction by a
// warning; trace, which implies explain, adds one line per executed
// instruction before the run's line. out is flushed before each line on
// err, so that both streams on one file read in order.
int execute(source& in, sink& out, sink& err, const settings& how);
inline int execute(source& in, sink& out, sink& err, buffer_sizes sizes = {}) {
  settings how;
  how.sizes = sizes;
  return execute(in, out, err, how);
}

}  // namespace stackvm
