// Faults of the environment stackvm runs in, and its use as a co-process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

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
// killing stackvm with SIGXFSZ.
TEST(environment, file_size_limit_is_a_write_error) {
  std::string input = "END 100000\n";
  for (int i = 0; i < 100'000; ++i) input += "12345\n";
  outcome r = run_stackvm(input + "QUIT\n", [] {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.size(), 4096u);
  EXPECT_EQ(r.diagnostic, "stackvm: write error: File too large\n");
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
// with threads, one without values never is, and then fits.
TEST(environment, exhausted_memory_is_reported) {
  std::string input = "END 1 5 ";
  for (int i = 0; i < 4'000'000; ++i) input += "A ";
  outcome r = run_stackvm(input + "END 1 7 QUIT", memory_limit(64), STACKVM_PLAIN_EXE);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "5\n\n");
  EXPECT_EQ(r.diagnostic, "stackvm: memory exhausted\n");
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
// reading it then.
TEST(environment, input_file_cut_short_while_read_is_reported) {
  std::string input = "DUP MUL END 10000000\n" + values("12345", 10'000'000) + "QUIT\n";
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    outcome r = run_stackvm({"-j", jobs}, input, [] {
      int out[2];
      if (pipe(out) != 0) _exit(99);
      if (fork() == 0) {
        close(out[1]);
        pollfd ready{out[0], POLLIN, 0};
        poll(&ready, 1, -1);
        if (ftruncate(0, 4096) != 0) _exit(99);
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
