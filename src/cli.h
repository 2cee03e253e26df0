// The command line: options, FILE operands, and the loop that runs each input.
#pragma once

#include <string>
#include <vector>

#include "execute.h"
#include "output.h"
#include "reader.h"

namespace stackvm {

// What a command line asks for.
struct command_line {
  enum class request { run, help, version, usage_error };
  request what = request::run;
  settings how;
  std::vector<std::string> files;  // in the order given; "-" is standard input
};

// Parses argv as main receives it, GNU style: options may follow operands,
// short ones combine, and "--" ends them. A wrong option is told on standard
// error by getopt, under the name stackvm whatever argv[0] is.
command_line parse_command_line(int argc, char** argv);

// Runs stackvm as its command line asks, reading "-" (or the lack of any
// FILE) from standard_input, and returns the exit status.
int run_command_line(int argc, char** argv, source& standard_input, sink& out, sink& err);

}  // namespace stackvm
