// The stackvm filter: standard input to standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "execute.h"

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

int main() {
  widen_pipe(STDIN_FILENO);
  widen_pipe(STDOUT_FILENO);
  stackvm::fd_source in(STDIN_FILENO);
  stackvm::fd_sink out(STDOUT_FILENO);
  stackvm::fd_sink err(STDERR_FILENO);
  return stackvm::execute(in, out, err);
}
