#include "io/buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace stackvm {

namespace {

// Below this a buffer would waste most of a huge page.
constexpr std::size_t worth_a_huge_page = std::size_t{1} << 20;

}  // namespace

void io_buffer::release::operator()(char* p) const noexcept { std::free(p); }

io_buffer::io_buffer(std::size_t size) : size_(size), may_move_(size >= worth_a_huge_page) {
  bytes_.reset(static_cast<char*>(std::malloc(size == 0 ? 1 : size)));
  if (bytes_ == nullptr) throw std::bad_alloc();
}

void io_buffer::filled_whole() {
  if (!may_move_) return;
  may_move_ = false;
#ifdef MADV_HUGEPAGE
  // A huge page on x86-64 and most others; elsewhere the advice is only lost.
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  std::size_t whole = (size_ + huge_page - 1) / huge_page * huge_page;
  void* p = std::aligned_alloc(huge_page, whole);
  if (p == nullptr) return;
  // Only advice: where huge pages are off, the buffer still works.
  madvise(p, whole, MADV_HUGEPAGE);
  bytes_.reset(static_cast<char*>(p));
#endif
}

}  // namespace stackvm
