// Storage for the large input and output buffers, on huge pages in a long
// run where the system offers them: a pass over a 1 MiB buffer of 4 KiB
// pages misses the TLB at every page.
#pragma once

#include <cstddef>
#include <memory>

namespace stackvm {

// The size of the large input and output buffers.
inline constexpr std::size_t io_buffer_size = std::size_t{1} << 20;

class io_buffer {
 public:
  io_buffer() = default;
  // At least size bytes, not cleared; raises std::bad_alloc if there is no room.
  explicit io_buffer(std::size_t size);

  char* get() const { return bytes_.get(); }
  char& operator[](std::size_t i) const { return bytes_[i]; }

  // The buffer was filled whole and what it holds is done with: the input or
  // output is a long one, worth huge pages from here on, and the buffer may
  // move to them. A short one never pays for clearing a huge page nor the
  // address space of an aligned one; where there is no room for that, the
  // buffer stays as it is.
  void filled_whole();

 private:
  struct release {
    void operator()(char* p) const noexcept;
  };
  std::unique_ptr<char[], release> bytes_;
  std::size_t size_ = 0;
  bool may_move_ = false;
};

}  // namespace stackvm
