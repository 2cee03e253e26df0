#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace stackvm {

void fd_sink::write(const char* bytes, std::size_t size) {
  while (size != 0) {
    ssize_t put = ::write(fd_, bytes, size);
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor from the caller: wait until it drains.
      pollfd p{fd_, POLLOUT, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    } else if (put == 0 || errno != EINTR) {
      throw write_error{put == 0 ? EIO : errno};
    }
  }
}

}  // namespace stackvm
