// Faults of the environment stackvm runs in, and its use as a co-process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "random.h"

namespace {

TEST(environment, full_disk_is_a_write_error) {
  outcome r = run_stackvm("NUM 1 ADD END 2 1 2 QUIT\n", [] {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.diagnostic, "stackvm: write error: No space left on device\n");
}

// More output than a file-size limit allows fails the write rather than
// killing stackvm with SIGXFSZ. With workers, the write that fails is a
// worker's, which holds the output for the chunk it finished.
TEST(environment, file_size_limit_is_a_write_error) {
  std::string input = "END 100000\n";
  for (int i = 0; i < 100'000; ++i) input += "12345\n";
  for (const char* jobs : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    outcome r = run_stackvm({"-j", jobs}, input + "QUIT\n", [] {
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.size(), 4096u);
    EXPECT_EQ(r.diagnostic, "stackvm: write error: File too large\n");
  }
}

TEST(environment, closed_output_is_a_write_error) {
  outcome r = run_stackvm("END 1 5 QUIT\n", [] { close(1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.diagnostic, "stackvm: write error: Bad file descriptor\n");
}

TEST(environment, unreadable_input_is_a_read_error) {
  outcome r = run_stackvm("", [] {
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    dup2(dir, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.diagnostic, "stackvm: read error: Is a directory\n");
}

// Caps the address space of the child at the given number of MiB.
auto memory_limit(rlim_t mib) {
  return [mib] {
    rlimit r{mib << 20, mib << 20};
    setrlimit(RLIMIT_AS, &r);
  };
}

// The long program has a value to run, so that it is compiled at every -j:
// with threads, one without values never is, and then fits. Its code, a
// step for each DUP, takes more than the limit, for one thread as for any
// number of workers.
TEST(environment, exhausted_memory_is_reported) {
  std::string input = "END 1 5 ";
  for (int i = 0; i < 4'000'000; ++i) input += "DUP ";
  input += "END 1 7 QUIT";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-j", "1"}, {"-j", "2"}, {"-j", "4"}, {}}) {
    SCOPED_TRACE(args.empty() ? "default -j" : "-j " + args[1]);
    outcome r = run_stackvm(args, input, memory_limit(64), STACKVM_PLAIN_EXE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "5\n\n");
    EXPECT_EQ(r.diagnostic, "stackvm: memory exhausted\n");
  }
}

// A file of the test's own, removed with it.
class scratch_file {
 public:
  explicit scratch_file(const std::string& text) {
    char name[] = "/tmp/stackvm-input-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    for (std::size_t done = 0; fd >= 0 && done < text.size();) {
      ssize_t put = write(fd, text.data() + done, text.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    if (fd >= 0) close(fd);
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
  ~scratch_file() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Where one thread answers under an address-space limit, every number of
// workers answers alike: fewer of them serve, or none and the writer runs
// the chunks, where there is not memory for more. The inputs are read from
// files, which are mapped where the limit leaves room for that.
TEST(environment, every_number_of_workers_answers_as_one_thread_under_a_memory_limit) {
  std::string program;
  for (int i = 0; i < 33'333; ++i) program += "NUM 1 ADD ";
  const std::pair<const char*, std::string> inputs[] = {
      {"500,000 values of DUP MUL", "DUP MUL END 500000 " + [] {
         std::string v;
         for (int i = 0; i < 500'000; ++i) v += "7 ";
         return v;
       }() + "QUIT"},
      {"5,000,000 values", "END 5000000 " + [] {
         std::string v;
         for (int i = 0; i < 5'000'000; ++i) v += "1234567 ";
         return v;
       }() + "QUIT"},
      {"a program of 100,000 words", program + "DUP POP END 3 1 2 3 QUIT"},
  };
  const std::vector<std::string> others[] = {{"-j", "2"}, {"-j", "4"}, {"-j", "8"}, {}};
  for (const auto& [what, text] : inputs) {
    const scratch_file file(text);
    const std::string& path = file.path();
    for (rlim_t mib : {16u, 24u, 32u, 48u, 64u, 96u, 128u, 256u, 512u}) {
      auto limited_on_file = [&path, limit = memory_limit(mib)] {
        int fd = open(path.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
        limit();
      };
      digested_outcome one = run_stackvm_digested({"-j", "1"}, limited_on_file, STACKVM_PLAIN_EXE);
      if (one.status != 0) continue;
      for (const std::vector<std::string>& args : others) {
        digested_outcome many = run_stackvm_digested(args, limited_on_file, STACKVM_PLAIN_EXE);
        const std::string where = std::string(what) + ", " + std::to_string(mib) + " MiB, " +
                                  (args.empty() ? "default -j" : "-j " + args[1]);
        EXPECT_EQ(many.status, 0) << where << ": " << many.diagnostic;
        EXPECT_TRUE(many.output == one.output) << where << ": " << many.output.size << " bytes against "
                                               << one.output.size;
      }
    }
  }
}

// Mapped files long enough that the workers give the pages behind the
// writer back many times over, several of them at once: under the
// sanitizers a race among them fails the run. Every -j answers as one
// thread does.
TEST(environment, workers_giving_pages_back_answer_as_one_thread) {
  std::string small, one_block, mixed;
  for (int i = 0; small.size() < (20u << 20); ++i) {
    small += i % 3 == 0 ? "DUP MUL END 2 3 " + std::to_string(i % 1000) + "\n" : "NUM 7 ADD END 1 " + std::to_string(i) + "\n";
  }
  int count = 0;
  for (; one_block.size() < (20u << 20); ++count) one_block += std::to_string(1000000 + count % 9000000) + " ";
  one_block = "DUP ADD END " + std::to_string(count) + "\n" + one_block;
  for (int i = 0; mixed.size() < (20u << 20); ++i) {
    mixed += "NUM 3 MUL END 4000\n";
    for (int v = 0; v < 4000; ++v) mixed += std::to_string((i * 4000 + v) % 100000) + (v % 8 == 7 ? "\n" : " ");
    for (int b = 0; b < 50; ++b) mixed += "SWP END 0\nEND 1 " + std::to_string(b) + "\n";
  }
  const std::pair<const char*, std::string*> inputs[] = {
      {"small blocks", &small}, {"one long block", &one_block}, {"long and small blocks", &mixed}};
  for (const auto& [what, text] : inputs) {
    const scratch_file file(*text + "QUIT\n");
    const std::string& path = file.path();
    auto on_file = [&path] {
      int fd = open(path.c_str(), O_RDONLY);
      dup2(fd, 0);
      close(fd);
    };
    const digested_outcome one = run_stackvm_digested({"-j", "1"}, on_file);
    EXPECT_EQ(one.status, 0) << what << ": " << one.diagnostic;
    for (const char* jobs : {"2", "4", "8", "16"}) {
      const digested_outcome many = run_stackvm_digested({"-j", jobs}, on_file);
      const std::string where = std::string(what) + ", -j " + jobs;
      EXPECT_EQ(many.status, one.status) << where << ": " << many.diagnostic;
      EXPECT_EQ(many.diagnostic, one.diagnostic) << where;
      EXPECT_TRUE(many.output == one.output) << where;
    }
  }
}

// Lines of values, "v\n" count times.
std::string values(const std::string& v, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += v + "\n";
  return text;
}

TEST(environment, reader_that_leaves_early_ends_stackvm) {
  std::string diagnostic;
  int status = run_stackvm_closing_early("END 1000000\n" + values("12345", 1'000'000) + "QUIT\n", 4096, diagnostic);
  // Killed by SIGPIPE, or, where SIGPIPE is ignored, a write error.
  if (status == 1) {
    EXPECT_EQ(diagnostic, "stackvm: write error: Broken pipe\n");
  } else {
    EXPECT_EQ(status, 128 + SIGPIPE);
  }
}

// Memory does not grow with the number of values or of failures: two million
// failing runs of each kind complete within a small address space.
TEST(environment, memory_does_not_grow_with_values) {
  const int count = 2'000'000;
  std::string input = "DUP END " + std::to_string(count) + "\n" + values("100000", count) + "DUP MUL DUP MUL END " +
                      std::to_string(count) + "\n" + values("100000", count) + "QUIT\n";
  outcome r = run_stackvm(input, memory_limit(64), STACKVM_PLAIN_EXE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.diagnostic, "");
  std::string block = values("ERROR", count) + "\n";
  EXPECT_TRUE(r.output == block + block) << "output of " << r.output.size() << " bytes";
}

// A long run in an address space too small for buffers on huge pages runs
// on small pages, as one without them would.
TEST(environment, long_run_in_a_small_address_space_completes) {
  const int count = 300'000;
  std::string input = "DUP MUL END " + std::to_string(count) + "\n" + values("12345", count) + "QUIT\n";
  for (rlim_t mib : {rlim_t{10}, rlim_t{12}, rlim_t{16}}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    outcome r = run_stackvm({"-j", "1"}, input, memory_limit(mib), STACKVM_PLAIN_EXE);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.diagnostic, "");
    EXPECT_TRUE(r.output == values("152399025", count) + "\n") << "output of " << r.output.size() << " bytes";
  }
}

// A large input file is read in place, by one thread or by workers; one cut
// short under stackvm is reported, not a crash. Its output goes into a pipe
// that a helper drains only after cutting the file, so stackvm is still
// reading it then. Cut at a page behind the reading, the pages past the
// end fault; cut mid-page ahead of it, the rest of that page reads as
// zeros.
TEST(environment, input_file_cut_short_while_read_is_reported) {
  std::string input = "DUP MUL END 10000000\n" + values("12345", 10'000'000) + "QUIT\n";
  for (const char* jobs : {"1", "2", "4"}) {
    for (off_t cut : {off_t{4096}, off_t{40'000'001}}) {
    SCOPED_TRACE(std::string("-j ") + jobs + ", cut to " + std::to_string(cut));
    outcome r = run_stackvm({"-j", jobs}, input, [cut] {
      int out[2];
      if (pipe(out) != 0) _exit(99);
      if (fork() == 0) {
        close(out[1]);
        pollfd ready{out[0], POLLIN, 0};
        poll(&ready, 1, -1);
        if (ftruncate(0, cut) != 0) _exit(99);
        char buf[65536];
        while (read(out[0], buf, sizeof buf) > 0) {
        }
        _exit(0);
      }
      close(out[0]);
      dup2(out[1], 1);
      close(out[1]);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.diagnostic, "stackvm: input file truncated while being read\n");
    }
  }
}

TEST(environment, answers_each_value_before_the_next_arrives) {
  // The default, and workers whatever the machine's default.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-j", "4"}}) {
    SCOPED_TRACE(args.empty() ? "default -j" : "-j 4");
    coprocess vm(args);
    vm.send("DUP MUL NUM 1 ADD END 3\n2\n");
    EXPECT_EQ(vm.receive_until("5\n"), "5\n");
    vm.send("3\n");
    EXPECT_EQ(vm.receive_until("10\n"), "10\n");
    vm.send("-4\nNUM 0 DIV END 1 7\n");
    EXPECT_EQ(vm.receive_until("ERROR\n\n"), "17\n\nERROR\n\n");
    vm.send("QUIT\n");
    EXPECT_EQ(vm.finish(), 0);
  }
}

// Input that trickles through a pipe, so that the workers often wait for it
// while answers are still being written, gives the bytes of one thread, up
// to the fault that ends it.
TEST(environment, input_arriving_in_pieces_is_answered_alike) {
  std::string input;
  for (int b = 0; b < 4; ++b) input += "DUP MUL NUM 7 ADD END 20000\n" + values(std::to_string(1000 + b), 20'000);
  input += "DUP END 3\n1\n2\nx\n";
  auto trickle = [] {
    int feed[2];
    if (pipe(feed) != 0) _exit(99);
    if (fork() == 0) {
      close(feed[0]);
      char buf[3000];
      for (ssize_t got; (got = read(0, buf, sizeof buf)) > 0;) {
        if (write(feed[1], buf, static_cast<std::size_t>(got)) != got) _exit(99);
        usleep(100);
      }
      _exit(0);
    }
    close(feed[1]);
    dup2(feed[0], 0);
    close(feed[0]);
  };
  outcome one = run_stackvm({"-j", "1"}, input);
  outcome four = run_stackvm({"-j", "4"}, input, trickle);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, one.status);
  EXPECT_EQ(four.diagnostic, one.diagnostic);
  EXPECT_TRUE(four.output == one.output) << four.output.size() << " bytes against " << one.output.size();
}

// Long blocks in a file read in place, their values passed over ahead by
// helper threads a piece at a time: lines of every length, items the pieces
// leave to the input stage (a sign, leading zeros, ten digits), and a fault
// deep in the last block, whose line the report must name.
TEST(environment, long_blocks_read_in_place_are_answered_alike) {
  std::string input;
  random_numbers random(12345);
  const char* const odd[] = {"+12", "0007", "2147483647", "-0"};
  for (int b = 0; b < 3; ++b) {
    input += "DUP MUL NUM 7 ADD END 300000\n";
    for (int v = 0; v < 300'000; ++v) {
      if (b == 1 && random.one_in(5000)) {
        input += random.pick(odd);
      } else if (b == 2 && v == 250'000) {
        input += "3x";
      } else {
        input += std::to_string(random.between(-16000, 16767));
      }
      const std::size_t gap = random.below(7);
      input += gap == 0 ? "\n" : gap == 1 ? "\t" : " ";
    }
  }
  input += "QUIT\n";
  outcome one = run_stackvm({"-j", "1"}, input);
  ASSERT_EQ(one.status, 1);
  ASSERT_NE(one.diagnostic.find("expected an integer, found 'x'"), std::string::npos) << one.diagnostic;
  for (const char* jobs : {"3", "8", "15"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    outcome many = run_stackvm({"-j", jobs}, input);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.diagnostic, one.diagnostic);
    EXPECT_TRUE(many.output == one.output) << many.output.size() << " bytes against " << one.output.size();
  }
}

}  // namespace
