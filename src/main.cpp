// The stackvm process: its descriptors and signals; the command line is cli's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "cli.h"

namespace {

// A pipe of the default 64 KiB makes each side wake the other sixteen times
// per MiB; a larger one, where the system allows it, saves most of that.
constexpr int wide_pipe = 1 << 20;

void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, wide_pipe);
#else
  (void)fd;
#endif
}

// A file read in place that shrinks under stackvm raises SIGBUS at the
// first page past its new end. That is told, and the status says so, rather
// than the signal ending stackvm without a word. Several threads may fault
// at once: the first tells and ends the process, the others wait for that.
void on_truncated_input(int) {
  static std::atomic_flag told = ATOMIC_FLAG_INIT;
  if (!told.test_and_set()) {
    ssize_t ignored = write(STDERR_FILENO, stackvm::truncated_report, sizeof stackvm::truncated_report - 1);
    (void)ignored;
    _exit(1);
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGBUS, on_truncated_input);
  // Past a file-size limit the write then fails with EFBIG and is reported
  // like any other write error, instead of the signal ending stackvm unheard.
  std::signal(SIGXFSZ, SIG_IGN);
  widen_pipe(STDIN_FILENO);
  widen_pipe(STDOUT_FILENO);
  stackvm::fd_source in(STDIN_FILENO);
  stackvm::fd_sink out(STDOUT_FILENO);
  stackvm::fd_sink err(STDERR_FILENO);
  return stackvm::run_command_line(argc, argv, in, out, err);
}
