// A byte buffer that keeps its storage from one use to the next and does not
// clear what is about to be written over: a chunk's text and its lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace stackvm {

class bytes {
 public:
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  const char* data() const { return buf_.get(); }

  // Room for k more bytes; commit says how far they were used.
  char* room(std::size_t k) {
    if (cap_ - size_ < k) grow(size_ + k);
    return buf_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - buf_.get()); }

  void append(const char* p, std::size_t k) {
    std::memcpy(room(k), p, k);
    size_ += k;
  }
  void push(char c) {
    *room(1) = c;
    ++size_;
  }

 private:
  void grow(std::size_t need) {
    std::size_t cap = std::max(need, 2 * cap_);
    std::unique_ptr<char[]> b(new char[cap]);
    if (size_ != 0) std::memcpy(b.get(), buf_.get(), size_);
    buf_ = std::move(b);
    cap_ = cap;
  }

  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace stackvm
