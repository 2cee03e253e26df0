/*
 * Starts stackvm as a child process, feeds it input and collects its output, diagnostics and
 * status. Whole runs pass everything through unnamed temporary files, so neither side can block on
 * a full pipe; the digesting and early-closing runs read standard output through a pipe instead,
 * and the co-process uses pipes both ways. Each path builds its command before forking, redirects
 * descriptors in the child, then execs. The parent closes the pipe ends it does not use, since end
 * of file only arrives once every copy of a write end is closed.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// An unnamed temporary file, open for reading and writing.
int temporary() {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/stackvm-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The file lives on through its descriptor and vanishes when the last one is closed, even if a
  // test aborts.
  unlink(name);
  return fd;
}

// Takes ownership of fd and closes it. The seek is needed because the child wrote through the same
// open file, which leaves the shared offset at the end.
std::string contents(int fd) {
  std::string text;
  char buf[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// The command that runs exe with args, or the wrapper that runs it, made
// before the fork: the child may already be under a memory limit, and must
// allocate nothing.
class command {
 public:
  // The environment replaces only the default build; an exe that a test names explicitly is kept.
  // The wrapper, if set, goes first and receives the program as its argument.
  command(const char* exe, const std::vector<std::string>& args) : args_(args) {
    if (std::strcmp(exe, STACKVM_EXE) == 0) {
      if (const char* other = std::getenv("STACKVM_TEST_EXE")) exe = other;
    }
    if (const char* wrapper = std::getenv("STACKVM_TEST_WRAPPER")) argv_.push_back(wrapper);
    argv_.push_back(exe);
    // Points into the member args_, not the parameter args, which may be gone by the time of exec.
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    argv_.push_back(nullptr);
  }
  // argv_ points into args_.
  command(const command&) = delete;
  command& operator=(const command&) = delete;

  // Replaces the child with it.
  [[noreturn]] void exec() const {
    execv(argv_[0], const_cast<char* const*>(argv_.data()));
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
};

int temporary_with(const std::string& input) {
  int fd = temporary();
  // write may take only part of the data, so this goes on from where it stopped.
  for (std::size_t done = 0; done < input.size();) {
    ssize_t put = write(fd, input.data() + done, input.size() - done);
    if (put <= 0) throw std::runtime_error("cannot write the input");
    done += static_cast<std::size_t>(put);
  }
  // The child inherits this offset and must start reading at the first byte.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

// A child killed by signal 9, for example, gives 137.
int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

namespace {

outcome run(const command& cmd, const std::string& input, const std::function<void()>& in_child) {
  int in = temporary_with(input);
  int out = temporary();
  int err = temporary();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Runs after the redirections, so that it can replace descriptors 0 to 2 or set limits that
    // the program inherits.
    if (in_child) in_child();
    cmd.exec();
  }
  close(in);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  outcome r;
  r.status = exit_status(wait_status);
  // Read only after waitpid, when the child has written all it will.
  r.output = contents(out);
  r.diagnostic = contents(err);
  return r;
}

}  // namespace

outcome run_stackvm(const std::string& input, const std::function<void()>& in_child, const char* exe) {
  return run(command(exe, {}), input, in_child);
}

outcome run_stackvm(const std::vector<std::string>& args, const std::string& input,
                    const std::function<void()>& in_child, const char* exe) {
  return run(command(exe, args), input, in_child);
}

coprocess::coprocess(const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  command cmd(STACKVM_EXE, args);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    // If the child kept this write end of its own input, it would never see that input end.
    close(in[1]);
    close(out[0]);
    close(out[1]);
    cmd.exec();
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

// Closing the input first lets a child that is still reading see the end and exit, so that the
// wait can return. After finish, to_ and pid_ are -1 and are skipped.
coprocess::~coprocess() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

void coprocess::send(const std::string& text) {
  if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to stackvm");
  }
}

std::string coprocess::receive_until(const std::string& ending) {
  std::string got;
  // The size test comes first, so the subtraction cannot wrap below zero.
  while (got.size() < ending.size() || got.compare(got.size() - ending.size(), ending.size(), ending) != 0) {
    pollfd p{from_, POLLIN, 0};
    // The limit of 10000 ms applies to each wait for more output. On a timeout, an error or end of
    // file, what came so far is returned for the test to compare.
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    ssize_t k = read(from_, buf, sizeof buf);
    if (k <= 0) break;
    got.append(buf, static_cast<std::size_t>(k));
  }
  return got;
}

int coprocess::finish() {
  close(to_);
  // Marks the descriptor as closed and, below, the child as reaped, so the destructor does neither
  // again.
  to_ = -1;
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  return exit_status(wait_status);
}

namespace {

// Starts cmd reading in, its diagnostics into err, and its output into a
// pipe whose end to read it returns in from.
pid_t start_into_pipe(const command& cmd, int in, int err, int& from, const std::function<void()>& in_child = {}) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    close(out[0]);
    close(out[1]);
    if (in_child) in_child();
    cmd.exec();
  }
  close(in);
  // Without this the reader would hold a write end itself and never see end of file.
  close(out[1]);
  from = out[0];
  return pid;
}

}  // namespace

digested_outcome run_stackvm_digested(const std::vector<std::string>& args, const std::function<void()>& in_child,
                                      const char* exe) {
  const command cmd(exe, args);
  int err = temporary();
  int out = -1;
  // The empty temporary file serves as standard input; start_into_pipe closes it in the parent.
  pid_t pid = start_into_pipe(cmd, temporary(), err, out, in_child);
  digested_outcome r;
  // FNV-1a over words of eight bytes: plain, and enough to tell outputs
  // apart. Reads are whole words but for the last.
  r.output.hash = 14695981039346656037u;
  std::vector<char> buf(1 << 20);
  for (;;) {
    std::size_t got = 0;
    // A pipe returns pieces of any size. Filling the buffer before hashing keeps the word
    // boundaries, and so the hash, independent of how the output was split.
    while (got < buf.size()) {
      ssize_t k = read(out, buf.data() + got, buf.size() - got);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    for (std::size_t i = 0; i < got; i += 8) {
      std::uint64_t w = 0;
      // A short last word is padded with zeros: 13 bytes hash as one word of 8 and one of 5. The
      // size kept beside the hash tells such padding from real zero bytes.
      std::memcpy(&w, buf.data() + i, std::min<std::size_t>(8, got - i));
      r.output.hash = (r.output.hash ^ w) * 1099511628211u;
    }
    r.output.size += got;
    // A buffer left short means the output ended; an exact multiple of 1 MiB takes one more round
    // that reads nothing.
    if (got < buf.size()) break;
  }
  close(out);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  r.status = exit_status(wait_status);
  r.diagnostic = contents(err);
  return r;
}

int run_stackvm_closing_early(const std::string& input, std::size_t keep, std::string& diagnostic) {
  int err = temporary();
  int out = -1;
  command cmd(STACKVM_EXE, {});
  pid_t pid = start_into_pipe(cmd, temporary_with(input), err, out);
  char buf[4096];
  for (std::size_t got = 0; got < keep;) {
    // Never asks for more than is left of keep, so the rest stays unread when the pipe closes.
    ssize_t k = read(out, buf, std::min(sizeof buf, keep - got));
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  close(out);
  int wait_status = 0;
  int waited = 0;
  // WNOHANG returns 0 while the child still runs: 1000 sleeps of 10 ms make the ten seconds.
  for (; waited < 1000 && waitpid(pid, &wait_status, WNOHANG) == 0; ++waited) usleep(10000);
  if (waited == 1000) {
    kill(pid, SIGKILL);
    // Collects the killed child so that it does not remain a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
  }
  diagnostic = contents(err);
  return exit_status(wait_status);
}
