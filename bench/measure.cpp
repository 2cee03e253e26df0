// Runs a command with a file on standard input and its output discarded,
// and prints its wall time in seconds and its peak resident set in KiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure INPUT COMMAND...\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0) {
    std::perror("measure");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure: %s failed\n", argv[2]);
    return 1;
  }
  std::printf("%.6f %ld\n", elapsed.count(), usage.ru_maxrss);
  return 0;
}
