// The command line: options, help and version, and FILE operands, against
// the built executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace {

// An input that would write a line and succeed, were it read.
const std::string readable = "END 1 5 QUIT\n";

// One wrong command line. The arguments leave out the program's name, so args[0] is the first real
// argument and can label a failure.
struct usage_case {
  std::vector<std::string> args;
  // Only the first line of the report; the test appends the hint that all these errors share.
  std::string diagnostic;
};

TEST(cli, wrong_options_are_usage_errors_and_read_nothing) {
  const std::string try_help = "Try 'stackvm --help' for more information.\n";
  // Options are judged in order, also after an operand: --frob is reported although --help follows
  // it. The -ex case shows that letters in one cluster are checked one by one, and the job counts
  // that zero, a negative number and trailing letters are all refused.
  const usage_case cases[] = {
      {{"--frob"}, "stackvm: unrecognized option '--frob'\n"},
      {{"-x"}, "stackvm: invalid option -- 'x'\n"},
      {{"-ex"}, "stackvm: invalid option -- 'x'\n"},
      {{"--help=yes"}, "stackvm: option '--help' doesn't allow an argument\n"},
      {{"file.txt", "--frob", "--help"}, "stackvm: unrecognized option '--frob'\n"},
      {{"-j"}, "stackvm: option requires an argument -- 'j'\n"},
      {{"--jobs"}, "stackvm: option '--jobs' requires an argument\n"},
      {{"-j", "0"}, "stackvm: invalid number of jobs: '0'\n"},
      {{"--jobs=4x"}, "stackvm: invalid number of jobs: '4x'\n"},
      {{"-j", "-2"}, "stackvm: invalid number of jobs: '-2'\n"},
  };
  for (const usage_case& c : cases) {
    outcome r = run_stackvm(c.args, readable);
    EXPECT_EQ(r.status, 2) << c.args[0];
    // Had the input been run, its 5 would show up here.
    EXPECT_EQ(r.output, "") << c.args[0];
    EXPECT_EQ(r.diagnostic, c.diagnostic + try_help) << c.args[0];
  }
}

TEST(cli, help_and_version_answer_without_reading) {
  const std::string help_start = "Usage: stackvm [OPTION]... [FILE]...\n";
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time.
  const std::string version = "stackvm " STACKVM_VERSION "\n";
  // Here --help comes before --frob and wins, the reverse of the order in the usage errors. The
  // missing file is not reported either, as help answers before operands are opened.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, help_start},
      {{"-h"}, help_start},
      {{"-eh"}, help_start},
      {{"nosuch.txt", "--help", "--frob"}, help_start},
      {{"--version"}, version},
      {{"-V"}, version},
  };
  for (const auto& [args, start] : cases) {
    outcome r = run_stackvm(args, readable);
    EXPECT_EQ(r.status, 0) << args[0];
    // Only the beginning is compared, so the rest of the help text can change freely. When the
    // output is shorter than start, substr returns what there is and the comparison fails cleanly.
    EXPECT_EQ(r.output.substr(0, start.size()), start) << args[0];
    EXPECT_EQ(r.diagnostic, "") << args[0];
    if (start == help_start) {
      EXPECT_NE(r.output.find("\nFull documentation: man stackvm\n"), std::string::npos);
      // The blanks around each entry tie the match to the option column of the help text, not to a
      // mention of the option in a sentence.
      for (const char* option : {"  -e, --explain ", "  -t, --trace ", "  -j, --jobs=N ", "  -h, --help ",
                                 "  -V, --version "}) {
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
      }
    }
  }
}

TEST(cli, help_to_a_full_disk_is_a_write_error) {
  outcome r = run_stackvm({"--help"}, readable, [] {
    // On Linux every write to /dev/full fails with ENOSPC, so putting it on descriptor 1 gives a
    // full disk without filling one.
    int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.diagnostic, "stackvm: write error: No space left on device\n");
}

// A directory of files for stackvm to be run in, removed afterwards.
class files : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "stackvm-cli-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of name, and dir_ can be
    // set only afterwards. The writes below depend on dir_.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    write("a.txt", "NUM 1 ADD END 2 1 2 QUIT\n");
    write("b.txt", "DUP MUL END\n1 3\nQUIT\n");
    write("bad.txt", "NUM 1 ADD END 3\n1\n2 x QUIT\n");
    write("short.txt", "END 1 5\n");
    // A file whose name is also an option, to be reached only after a -- argument.
    write("-e", "END 1 4 QUIT\n");
    mkdir((dir_ + "/dir").c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before stackvm is started.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  // stackvm run with args in the directory, and input on standard input.
  outcome run(const std::vector<std::string>& args, const std::string& input = "") const {
    const std::string& dir = dir_;
    return run_stackvm(args, input, [&dir] {
      // Without its directory a case would fail for misleading reasons. Status 126 is one that no
      // case here expects, and _exit leaves at once without running exit handlers or flushing
      // copied buffers.
      if (chdir(dir.c_str()) != 0) _exit(126);
    });
  }

  std::string dir_;
};

// One command line run inside the directory of files, with all that it must write and return; what
// labels its failures.
struct file_case {
  const char* what;
  std::vector<std::string> args;
  std::string input;  // standard input
  std::string output;
  std::string diagnostic;
  int status;
};

// The lines of a.txt and b.txt.
const std::string a_lines = "2\n3\n\n";
const std::string b_lines = "9\n\n";

// A fault in one input sets the status to 1 but does not stop the inputs after it, and line
// numbers start again with each file. bad.txt gives 2 and 3, loses its closing empty line, and
// b.txt still answers 9. Files are reported by name and line, standard input by line alone.
TEST_F(files, each_file_is_an_input_of_its_own) {
  const file_case cases[] = {
      {"two files in order", {"b.txt", "a.txt"}, "", b_lines + a_lines, "", 0},
      {"the same file twice", {"a.txt", "a.txt"}, "", a_lines + a_lines, "", 0},
      {"standard input among them", {"a.txt", "-", "b.txt"}, readable, a_lines + "5\n\n" + b_lines, "", 0},
      {"a missing file between two", {"a.txt", "nosuch.txt", "b.txt"}, "", a_lines + b_lines,
       "stackvm: nosuch.txt: No such file or directory\n", 1},
      {"a malformed file, then a good one", {"bad.txt", "b.txt"}, "", "2\n3\n" + b_lines,
       "stackvm: bad.txt:3: expected an integer, found 'x'\n", 1},
      {"a file ending before its QUIT", {"short.txt", "a.txt"}, "", "5\n\n" + a_lines,
       "stackvm: short.txt:1: expected a program or QUIT, found end of input\n", 1},
      {"failures in two files", {"nosuch.txt", "bad.txt", "dir"}, "", "2\n3\n",
       "stackvm: nosuch.txt: No such file or directory\n"
       "stackvm: bad.txt:3: expected an integer, found 'x'\n"
       "stackvm: dir: Is a directory\n",
       1},
      {"a directory", {"dir", "b.txt"}, "", b_lines, "stackvm: dir: Is a directory\n", 1},
      {"standard input keeps its line reports", {"-"}, "END 1 x", "", "stackvm: line 1: expected an integer, found 'x'\n",
       1},
      {"a file named like an option after --", {"--", "-e"}, "", "4\n\n", "", 0},
      {"a second -- is a file", {"a.txt", "--", "--", "b.txt"}, "", a_lines + b_lines,
       "stackvm: --: No such file or directory\n", 1},
  };
  for (const file_case& c : cases) {
    outcome r = run(c.args, c.input);
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.diagnostic, c.diagnostic) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST_F(files, a_write_error_ends_every_input) {
  // The hook is taken up by the redirection, so the files are named by full path instead of
  // entering their directory. One report is expected for the two files, unlike a missing file,
  // after which the next is still run.
  outcome r = run_stackvm({dir_ + "/a.txt", dir_ + "/b.txt"}, "", [] {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.diagnostic, "stackvm: write error: No space left on device\n");
}

// A large standard input is read in place; a second - still finds it where
// one thread's reads of 1 MiB left it, at 2 MiB, past the block that follows
// the first QUIT.
TEST(cli, a_second_dash_reads_on_where_one_thread_would) {
  std::string input = "NUM 1 ADD END 200000\n";
  // The values go from 0 to 999 over and over, so the last one is 999 and its answer 1000.
  for (int i = 0; i < 200'000; ++i) input += std::to_string(i % 1000) + "\n";
  input += "QUIT\nEND 1 5 QUIT\n";
  // The blanks put the last block at exactly 2 MiB. The text so far must be shorter than that, or
  // the unsigned subtraction would wrap; it is about 778,000 bytes.
  input += std::string((std::size_t{2} << 20) - input.size(), ' ') + "END 1 7 QUIT\n";
  outcome one = run_stackvm({"-j", "1", "-", "-"}, input);
  outcome four = run_stackvm({"-j", "4", "-", "-"}, input);
  EXPECT_EQ(one.status, 0);
  // The 5 of the middle block must not appear between the two answers, since the second - starts
  // beyond it.
  EXPECT_TRUE(one.output.ends_with("1000\n\n7\n\n"));
  EXPECT_EQ(four.output, one.output);
  EXPECT_EQ(four.diagnostic, one.diagnostic);
  EXPECT_EQ(four.status, one.status);
}

}  // namespace
