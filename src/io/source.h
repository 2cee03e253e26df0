// Where input bytes come from: a file descriptor, or bytes in memory.
#pragma once

#include <cstddef>
#include <string_view>

#include "io/mapping.h"

namespace stackvm {

// A stream of input bytes.
class source {
 public:
  virtual ~source() = default;
  // Fills up to cap bytes of buf and returns how many; 0 only at the end.
  virtual std::size_t read(char* buf, std::size_t cap) = 0;
  // Whether the next read may wait for input that has not arrived: true for
  // a pipe or terminal with nothing pending, never for a file.
  virtual bool may_block() { return false; }
  // Waits up to ms milliseconds for input that may_block says has not
  // arrived; true once the next read would not wait for it.
  virtual bool await(int ms) {
    (void)ms;
    return !may_block();
  }
  // The unread rest of the input held in memory, for a reader that takes it
  // in place; reads then go on after it. Empty, with nothing consumed, where
  // the input is not so held. The bytes last as long as the source, until
  // released.
  virtual std::string_view map() { return {}; }
  // Nothing reads the mapped bytes before p again; they may go once slack
  // bytes of them wait.
  virtual void release_before(const char* p, std::size_t slack) { (void)p, (void)slack; }
  // Reading the mapped bytes stopped at p: leaves the input where reads of
  // step bytes would have.
  virtual void settle(const char* p, std::size_t step) { (void)p, (void)step; }
  // Whether the file mapped has been cut short since: the bytes past its
  // new end read as zeros where they share its last page, and a fault
  // there says only that.
  virtual bool truncated() { return false; }
};

// Reads a file descriptor, retrying interrupted reads. Failures raise
// read_error.
class fd_source final : public source {
 public:
  explicit fd_source(int fd);
  std::size_t read(char* buf, std::size_t cap) override;
  bool may_block() override;
  bool await(int ms) override;
  std::string_view map() override { return regular_ ? map_.open(fd_) : std::string_view(); }
  void release_before(const char* p, std::size_t slack) override { map_.release_before(p, slack); }
  void settle(const char* p, std::size_t step) override { map_.settle(p, step); }
  bool truncated() override { return map_.cut_short(); }

 private:
  int fd_;
  bool regular_;
  file_map map_;
};

// Serves bytes held in memory, for tests and in-process callers; the first
// mapped of them, if any, as a mapping.
class memory_source final : public source {
 public:
  explicit memory_source(std::string_view bytes, std::size_t mapped = 0) : rest_(bytes), mapped_(mapped) {}
  std::size_t read(char* buf, std::size_t cap) override;
  std::string_view map() override;

 private:
  std::string_view rest_;
  std::size_t mapped_;
};

struct read_error {
  int error;  // the errno of the failed read
};

}  // namespace stackvm
