#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// An unnamed temporary file, open for reading and writing.
int temporary() {
  char name[] = "/tmp/stackvm-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

std::string contents(int fd) {
  std::string text;
  char buf[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

}  // namespace

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

outcome run_stackvm(const std::string& input, const std::function<void()>& in_child, const char* exe) {
  int in = temporary();
  int out = temporary();
  int err = temporary();
  for (std::size_t done = 0; done < input.size();) {
    ssize_t put = write(in, input.data() + done, input.size() - done);
    if (put <= 0) throw std::runtime_error("cannot write the input");
    done += static_cast<std::size_t>(put);
  }
  lseek(in, 0, SEEK_SET);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (in_child) in_child();
    execl(exe, exe, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  outcome r;
  r.status = exit_status(wait_status);
  r.output = contents(out);
  r.diagnostic = contents(err);
  return r;
}

coprocess::coprocess() {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(STACKVM_EXE, STACKVM_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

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
  while (got.size() < ending.size() || got.compare(got.size() - ending.size(), ending.size(), ending) != 0) {
    pollfd p{from_, POLLIN, 0};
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
  to_ = -1;
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  return exit_status(wait_status);
}
