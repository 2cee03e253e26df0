#include "io/mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace stackvm {

namespace {

// Below this a few reads cost less than setting up a mapping.
constexpr std::size_t least = std::size_t{1} << 20;

}  // namespace

file_map::~file_map() {
  if (base_ != nullptr) munmap(base_, length_);
}

std::string_view file_map::open(int fd) {
  struct stat st{};
  if (base_ != nullptr || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || st.st_size - at < static_cast<off_t>(least)) return {};
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return {};
  off_t from = at - at % page;
  auto length = static_cast<std::size_t>(st.st_size - from);
  void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, from);
  if (p == MAP_FAILED) return {};
  if (lseek(fd, st.st_size, SEEK_SET) < 0) {
    munmap(p, length);
    return {};
  }
  base_ = static_cast<char*>(p);
  length_ = length;
  fd_ = fd;
  offset_ = at;
  start_ = base_ + (at - from);
  size_ = static_cast<std::size_t>(st.st_size - at);
  released_ = base_;
  page_ = static_cast<std::size_t>(page);
  return {start_, size_};
}

void file_map::release_before(const char* p, std::size_t slack) {
  if (base_ == nullptr) return;
  char* from = released_.load(std::memory_order_relaxed);
  if (p < from || static_cast<std::size_t>(p - from) < slack) return;
  char* upto = base_ + static_cast<std::size_t>(p - base_) / page_ * page_;
  // Claimed before they go, so that a thread kept from its core while it
  // gives pages back holds up no other giving back the pages after them.
  if (upto <= from || !released_.compare_exchange_strong(from, upto, std::memory_order_relaxed)) return;
  // Only the page table entries go: the file's pages stay cached, and a
  // touch would map them again.
  madvise(from, static_cast<std::size_t>(upto - from), MADV_DONTNEED);
}

bool file_map::cut_short() const {
  struct stat st{};
  return base_ != nullptr && fstat(fd_, &st) == 0 && st.st_size < offset_ + static_cast<off_t>(size_);
}

void file_map::settle(const char* p, std::size_t step) {
  if (base_ == nullptr || step == 0) return;
  // One thread has read every buffer up to the one that p lies in, and the
  // next once an item reaches a buffer's end.
  auto done = static_cast<std::size_t>(p - start_);
  std::size_t read = std::min(size_, (done / step + 1) * step);
  lseek(fd_, offset_ + static_cast<off_t>(read), SEEK_SET);
}

}  // namespace stackvm
