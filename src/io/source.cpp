#include "io/source.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stackvm {

namespace {

// Waits until a non-blocking descriptor has input, so that callers that hand
// one over are served as with a blocking one.
void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

fd_source::fd_source(int fd) : fd_(fd) {
  struct stat st{};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool fd_source::may_block() {
  if (regular_) return false;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

bool fd_source::await(int ms) {
  if (regular_) return true;
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, ms);
  return ready > 0 || (ready < 0 && errno != EINTR);  // a read tells what went wrong
}

std::size_t fd_source::read(char* buf, std::size_t cap) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, cap);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_readable(fd_);
    } else if (errno != EINTR) {
      throw read_error{errno};
    }
  }
}

std::size_t memory_source::read(char* buf, std::size_t cap) {
  std::size_t k = rest_.size() < cap ? rest_.size() : cap;
  std::memcpy(buf, rest_.data(), k);
  rest_.remove_prefix(k);
  return k;
}

std::string_view memory_source::map() {
  std::string_view m = rest_.substr(0, mapped_);
  rest_.remove_prefix(m.size());
  mapped_ = 0;
  return m;
}

}  // namespace stackvm
