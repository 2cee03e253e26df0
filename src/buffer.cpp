#include "buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace stackvm {

namespace {

// A huge page on x86-64 and most others; elsewhere the advice is only lost.
constexpr std::size_t huge_page = std::size_t{2} << 20;

// Below this a buffer would waste most of a huge page.
constexpr std::size_t worth_a_huge_page = std::size_t{1} << 20;

}  // namespace

void buffer_free::operator()(char* p) const noexcept { std::free(p); }

large_buffer allocate_buffer(std::size_t size) {
  void* p = nullptr;
  if (size >= worth_a_huge_page) {
    std::size_t whole = (size + huge_page - 1) / huge_page * huge_page;
    p = std::aligned_alloc(huge_page, whole);
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are off, the buffer still works.
    if (p != nullptr) madvise(p, whole, MADV_HUGEPAGE);
#endif
  }
  // The alignment takes as much address space again, which a limit on it may
  // not leave; then small pages serve, as they would without huge ones.
  if (p == nullptr) p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return large_buffer(static_cast<char*>(p));
}

}  // namespace stackvm
