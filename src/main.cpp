// The stackvm process: its descriptors and signals; the command line is cli's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "cli.h"

namespace {

// A pipe of the default 64 KiB makes each side wake the other sixteen times
// per MiB; a larger one, where the system allows it, saves most of that.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

}  // namespace

int main(int argc, char** argv) {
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
