#include "cli.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "system/cpus.h"

namespace stackvm {

namespace {

// The status of a command line that could not be understood, apart from
// those of inputs that ran.
constexpr int usage_status = 2;

// One option: getopt's table, the short option string and the usage text are
// all made from these rows, so an option is one row here and one case in
// parse_command_line.
struct option_row {
  char short_name;
  const char* long_name;
  const char* argument;  // the name of its argument in the usage, or null for none
  const char* help;
};

constexpr std::array option_rows{
    option_row{'e', "explain", nullptr, "say why each run fails, and warn of words that name no instruction"},
    option_row{'t', "trace", nullptr, "show every step of every run; implies --explain"},
    option_row{'j', "jobs", "N", "run N workers at once (default: one per CPU, given three or more)"},
    option_row{'h', "help", nullptr, "display this help and exit"},
    option_row{'V', "version", nullptr, "output version information and exit"},
};

// How an option shows at the start of its usage line: "  -j, --jobs=N".
std::string option_synopsis(const option_row& row) {
  std::string s = std::string("  -") + row.short_name + ", --" + row.long_name;
  if (row.argument != nullptr) s = s + "=" + row.argument;
  return s;
}

std::string usage() {
  std::size_t column = 0;
  for (const option_row& row : option_rows) column = std::max(column, option_synopsis(row).size() + 2);
  std::string text =
      "Usage: stackvm [OPTION]... [FILE]...\n"
      "Run the batches of stack-machine programs in each FILE up to its QUIT,\n"
      "writing one line per input value to standard output.\n"
      "\n";
  for (const option_row& row : option_rows) {
    std::string line = option_synopsis(row);
    line.resize(column, ' ');
    text += line + row.help + "\n";
  }
  text +=
      "\n"
      "Each FILE is a whole input of its own; their lines follow one another.\n"
      "With no FILE, or when FILE is -, read standard input.\n"
      "\n"
      "Exit status:\n"
      " 0  if every input was read up to its QUIT,\n"
      " 1  if an input was malformed or could not be read, output could not be\n"
      "    written, or memory ran out,\n"
      " 2  if the command line was wrong.\n"
      "\n"
      "Full documentation: man stackvm\n";
  return text;
}

// A number of workers: a whole number from 1 to most_jobs, in decimal.
bool parse_jobs(const char* text, unsigned& jobs) {
  unsigned v = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || at != end || v < 1 || v > most_jobs) return false;
  jobs = v;
  return true;
}

// A FILE operand open for reading; the descriptor goes with it.
class file_source final : public source {
 public:
  explicit file_source(int fd) : fd_(fd), in_(fd) {}
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;
  ~file_source() override { close(fd_); }
  std::size_t read(char* buf, std::size_t cap) override { return in_.read(buf, cap); }
  bool may_block() override { return in_.may_block(); }
  bool await(int ms) override { return in_.await(ms); }
  std::string_view map() override { return in_.map(); }
  void release_before(const char* p, std::size_t slack) override { in_.release_before(p, slack); }
  void settle(const char* p, std::size_t step) override { in_.settle(p, step); }
  bool truncated() override { return in_.truncated(); }

 private:
  int fd_;
  fd_source in_;
};

// Opens the FILE operand name, or returns null with the errno of the failure.
// A failed read, a directory's say, is left to the first read, which execute
// reports under the same name.
std::unique_ptr<source> open_input(const std::string& name, int& error) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  try {
    return std::make_unique<file_source>(fd);
  } catch (...) {
    close(fd);
    throw;
  }
}

// A diagnostic nothing depends on reaching.
void tell(sink& err, std::string_view line) {
  try {
    err.write(line.data(), line.size());
  } catch (const write_error&) {
    // The status still tells.
  }
}

// Help and version: text on standard output, through the same checked path
// as results, so that a full disk fails them too.
int answer(const std::string& text, sink& out, sink& err) {
  try {
    out.write(text.data(), text.size());
    return 0;
  } catch (const write_error& e) {
    tell(err, std::string("stackvm: write error: ") + std::strerror(e.error) + "\n");
    return 1;
  }
}

ending run_inputs(const command_line& cl, source& standard_input, sink& out, sink& err) {
  ending worst = ending::quit;
  for (const std::string& file : cl.files) {
    settings how = cl.how;
    ending end = ending::quit;
    if (file == "-") {
      how.name.clear();
      end = execute(standard_input, out, err, how);
    } else {
      how.name = file;
      int error = 0;
      if (std::unique_ptr<source> in = open_input(file, error)) {
        end = execute(*in, out, err, how);
      } else {
        tell(err, "stackvm: " + file + ": " + std::strerror(error) + "\n");
        end = ending::input_failed;
      }
    }
    worst = std::max(worst, end);
    if (worst == ending::fatal) break;
  }
  return worst;
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
  command_line cl;
  cl.how.pipeline.jobs = default_jobs();
  std::string shorts;
  std::vector<option> longs;
  for (const option_row& row : option_rows) {
    shorts += row.short_name;
    if (row.argument != nullptr) shorts += ':';
    longs.push_back({row.long_name, row.argument != nullptr ? required_argument : no_argument, nullptr, row.short_name});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt names the program after args[0] in its messages, and reorders
  // args as it goes; argv stays as it came.
  char program[] = "stackvm";
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  args[0] = program;
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;

  optind = 0;  // glibc's full reset, so that a second parse starts afresh
  opterr = 1;
  for (int c; (c = getopt_long(count, args.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
    switch (c) {
      case 'e':
        cl.how.explain = true;
        break;
      case 't':
        cl.how.explain = true;
        cl.how.trace = true;
        break;
      case 'j':
        if (!parse_jobs(optarg, cl.how.pipeline.jobs)) {
          std::fprintf(stderr, "stackvm: invalid number of jobs: '%s'\n", optarg);
          cl.what = command_line::request::usage_error;
          return cl;
        }
        break;
      case 'h':
        cl.what = command_line::request::help;
        return cl;
      case 'V':
        cl.what = command_line::request::version;
        return cl;
      default:
        cl.what = command_line::request::usage_error;
        return cl;
    }
  }
  cl.files.assign(args.begin() + optind, args.begin() + count);
  if (cl.files.empty()) cl.files.emplace_back("-");
  return cl;
}

int run_command_line(int argc, char** argv, source& standard_input, sink& out, sink& err) {
  try {
    command_line cl = parse_command_line(argc, argv);
    switch (cl.what) {
      case command_line::request::usage_error:
        tell(err, "Try 'stackvm --help' for more information.\n");
        return usage_status;
      case command_line::request::help:
        return answer(usage(), out, err);
      case command_line::request::version:
        return answer("stackvm " STACKVM_VERSION "\n", out, err);
      case command_line::request::run:
        break;
    }
    return exit_status(run_inputs(cl, standard_input, out, err));
  } catch (const std::bad_alloc&) {
    tell(err, "stackvm: memory exhausted\n");
    return 1;
  }
}

}  // namespace stackvm
