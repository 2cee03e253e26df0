// Runs a command with a file on standard input and its output discarded,
// and prints its wall time in seconds and its peak resident set in KiB.
//
//   measure INPUT COMMAND...      COMMAND < INPUT > /dev/null
//   measure -p INPUT COMMAND...   cat INPUT | COMMAND | cat > /dev/null
//
// In the pipe form the time is that of the whole pipeline, from the first
// fork until the last of the three has exited, and the resident set is the
// command's alone: the two cats are the same for every command compared.
// COMMAND is looked up in PATH, so that it may start with taskset.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(2);
}

// Forks a child reading `in` and writing `out`; every other descriptor the
// parent holds for the pipeline is closed in the child, or a cat would never
// see the end of its input.
pid_t spawn(char** argv, int in, int out, const int* others, int count) {
  pid_t pid = fork();
  if (pid < 0) fail("measure: fork");
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    for (int i = 0; i < count; ++i) close(others[i]);
    execvp(argv[0], argv);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

int main(int argc, char** argv) {
  bool pipeline = argc >= 2 && std::strcmp(argv[1], "-p") == 0;
  int first = pipeline ? 2 : 1;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: measure [-p] INPUT COMMAND...\n");
    return 2;
  }
  char* input = argv[first];
  char** command = argv + first + 1;
  int null_out = open("/dev/null", O_WRONLY);
  if (null_out < 0) fail("measure: /dev/null");

  int status = 0;
  rusage usage{};
  bool ok = true;
  auto start = std::chrono::steady_clock::now();
  if (!pipeline) {
    int in = open(input, O_RDONLY);
    if (in < 0) fail(input);
    int others[] = {in, null_out};
    pid_t pid = spawn(command, in, null_out, others, 2);
    wait4(pid, &status, 0, &usage);
    ok = succeeded(status);
  } else {
    int null_in = open("/dev/null", O_RDONLY);
    int to_cmd[2], from_cmd[2];
    if (null_in < 0 || pipe(to_cmd) < 0 || pipe(from_cmd) < 0) fail("measure: pipe");
    int fds[] = {null_in, null_out, to_cmd[0], to_cmd[1], from_cmd[0], from_cmd[1]};
    char cat[] = "cat";
    char* reader[] = {cat, input, nullptr};
    char* writer[] = {cat, nullptr};
    pid_t head = spawn(reader, null_in, to_cmd[1], fds, 6);
    pid_t middle = spawn(command, to_cmd[0], from_cmd[1], fds, 6);
    pid_t tail = spawn(writer, from_cmd[0], null_out, fds, 6);
    for (int fd : fds) close(fd);
    for (int left = 3; left > 0; --left) {
      int s = 0;
      rusage u{};
      pid_t pid = wait4(-1, &s, 0, &u);
      if (pid < 0) fail("measure: wait");
      if (pid == middle) {
        status = s;
        usage = u;
      }
      ok = ok && (pid == head || pid == middle || pid == tail) && succeeded(s);
    }
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!ok) {
    std::fprintf(stderr, "measure: %s failed\n", command[0]);
    return 1;
  }
  std::printf("%.6f %ld\n", elapsed.count(), usage.ru_maxrss);
  return 0;
}
