// The output side: where bytes go, and the buffered writer of result lines.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "io/buffer.h"
#include "simd/decimal.h"
#include "simd/implementation.h"

namespace stackvm {

// A destination for output bytes. write takes all of them or raises.
class sink {
 public:
  virtual ~sink() = default;
  virtual void write(const char* bytes, std::size_t size) = 0;
};

// Writes to a file descriptor, resuming short and interrupted writes.
// Failures raise write_error.
class fd_sink final : public sink {
 public:
  explicit fd_sink(int fd) : fd_(fd) {}
  void write(const char* bytes, std::size_t size) override;

 private:
  int fd_;
};

// Collects the bytes in memory, for tests and in-process callers.
class string_sink final : public sink {
 public:
  void write(const char* bytes, std::size_t size) override { text.append(bytes, size); }
  std::string text;
};

struct write_error {
  int error;  // the errno of the failed write
};

// Buffers result lines and hands them to a sink in large writes.
class writer {
 public:
  static constexpr std::size_t default_capacity = io_buffer_size;

  explicit writer(sink& out, std::size_t capacity = default_capacity,
                  const simd::implementation& simd = simd::best())
      : out_(out),
        capacity_(std::max(capacity, max_line)),
        buf_(capacity_),
        format_(simd.format) {}

  void number(std::int32_t v) {
    reserve(max_line);
    used_ = static_cast<std::size_t>(std::to_chars(buf_.get() + used_, buf_.get() + capacity_, v).ptr - buf_.get());
    buf_[used_++] = '\n';
  }

  void error() { text("ERROR\n", 6); }

  // The lines of count runs: ERROR where failed is nonzero, else the value.
  void lines(const std::int32_t* values, const std::uint8_t* failed, std::size_t count) {
    while (count != 0) {
      std::size_t room = (capacity_ - used_) / max_line;
      if (room == 0) {
        flush();
        continue;
      }
      std::size_t k = std::min(room, count);
      used_ = static_cast<std::size_t>(format_lines(format_, values, failed, k, buf_.get() + used_) - buf_.get());
      values += k;
      failed += k;
      count -= k;
    }
  }

  void newline() { text("\n", 1); }
  void end_block() { newline(); }

  // Bytes already formatted elsewhere. A large piece goes out in a write of
  // its own: copying it here first would cost as much as the write.
  void bytes(const char* p, std::size_t k) {
    // Only copied into, the buffer stays on the pages it has: the pipeline's
    // writer, moving it to a huge page at its first full flush, held up
    // every chunk behind it for 1.5-5 ms while the page was found and
    // cleared.
    copies_ = true;
    if (k == 0) return;
    if (k >= capacity_ / 16) {
      flush();
      out_.write(p, k);
      return;
    }
    if (k > capacity_ - used_) flush();
    std::memcpy(buf_.get() + used_, p, k);
    used_ += k;
  }

  // Hands everything buffered to the sink.
  void flush() {
    std::size_t k = used_;
    used_ = 0;  // a failed write is not retried
    if (k != 0) out_.write(buf_.get(), k);
    if (k > capacity_ / 2 && !copies_) buf_.filled_whole();
  }

 private:
  void reserve(std::size_t k) {
    if (capacity_ - used_ < k) flush();
  }

  void text(const char* bytes, std::size_t k) {
    reserve(k);
    std::memcpy(buf_.get() + used_, bytes, k);
    used_ += k;
  }

  sink& out_;
  std::size_t capacity_;
  io_buffer buf_;
  std::size_t used_ = 0;
  format_fn format_;
  bool copies_ = false;  // bytes() has been called
};

}  // namespace stackvm
