// The batch driver: blocks in, one line per input value out.
#pragma once

#include "output.h"
#include "reader.h"
#include "settings.h"

namespace stackvm {

// What stackvm says of a mapped file cut short while it reads it, from the
// signal that the pages past its end raise or from a look at its size.
inline constexpr char truncated_report[] = "stackvm: input file truncated while being read\n";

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
