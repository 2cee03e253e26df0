// Runs the built stackvm as a child process, the way its users do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct outcome {
  std::string output;
  std::string diagnostic;
  int status = -1;  // the exit status, or 128 plus the signal that ended it
};

// Runs stackvm with input on its standard input. in_child, if given, runs in
// the child just before the program starts, to rearrange its descriptors or
// limits. exe is the build to run; the default is the one under test, which
// the environment can replace: STACKVM_TEST_EXE names another build, and
// STACKVM_TEST_WRAPPER a program that runs it (valgrind, say).
outcome run_stackvm(const std::string& input, const std::function<void()>& in_child = {},
                    const char* exe = STACKVM_EXE);

// The same, with args after the program name on its command line.
outcome run_stackvm(const std::vector<std::string>& args, const std::string& input,
                    const std::function<void()>& in_child = {}, const char* exe = STACKVM_EXE);

// What came out on standard output when it is too large to keep: its size
// and a hash of its bytes.
struct output_digest {
  std::size_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const output_digest&) const = default;
};

struct digested_outcome {
  output_digest output;
  std::string diagnostic;
  int status = -1;
};

// run_stackvm with args and an empty standard input unless in_child gives
// it another, its output hashed as it comes through a pipe instead of kept.
digested_outcome run_stackvm_digested(const std::vector<std::string>& args, const std::function<void()>& in_child,
                                      const char* exe = STACKVM_EXE);

// Runs stackvm with its output into a pipe, reads keep bytes of it, closes
// the pipe and returns the status, or -1 if stackvm had not ended ten
// seconds later (it is then killed). The diagnostic is left in diagnostic.
int run_stackvm_closing_early(const std::string& input, std::size_t keep, std::string& diagnostic);

// The status of a child as run_stackvm reports it.
int exit_status(int wait_status);

// stackvm running beside the test with args, driven over two pipes as a
// co-process.
class coprocess {
 public:
  explicit coprocess(const std::vector<std::string>& args = {});
  ~coprocess();
  void send(const std::string& text);
  // Reads until the output so far ends with ending; gives up after ten
  // seconds, so that a stackvm that holds its output back fails the test
  // instead of hanging it.
  std::string receive_until(const std::string& ending);
  // Closes stackvm's input and returns its status.
  int finish();

 private:
  int pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};
