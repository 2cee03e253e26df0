// The stackvm filter: standard input to standard output.
#include <unistd.h>

#include "execute.h"

int main() {
  stackvm::fd_source in(STDIN_FILENO);
  stackvm::fd_sink out(STDOUT_FILENO);
  stackvm::fd_sink err(STDERR_FILENO);
  return stackvm::execute(in, out, err);
}
