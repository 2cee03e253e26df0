// A regular file's unread rest mapped into memory, so that the input stage
// hands chunks views of it instead of copying every byte twice.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace stackvm {

class file_map {
 public:
  file_map() = default;
  file_map(const file_map&) = delete;
  file_map& operator=(const file_map&) = delete;
  ~file_map();

  // Maps fd from its offset to its end and moves the offset there, so that
  // reads go on after what the mapping holds; empty, with nothing changed,
  // for a file too small to gain from it or one the system will not map.
  std::string_view open(int fd);

  // Gives back the pages before p: nothing reads them again. They go once
  // at least slack bytes of them wait, which keeps the resident set near
  // the work in flight without a system call per chunk. Threads may call it
  // at once: each gives back pages no other does.
  void release_before(const char* p, std::size_t slack);

  // Reading stopped at p in the mapping: leaves the file offset where reads
  // of step bytes from its start would have, so that whatever reads the
  // descriptor next finds it as after a run on one thread.
  void settle(const char* p, std::size_t step);

  // Whether the file is now shorter than what was mapped of it.
  bool cut_short() const;

 private:
  int fd_ = -1;
  off_t offset_ = 0;             // the file offset where the view begins
  const char* start_ = nullptr;
  std::size_t size_ = 0;         // and its length
  char* base_ = nullptr;  // the mapping, from a page boundary
  std::size_t length_ = 0;
  // The pages before this are given back, or being given back.
  std::atomic<char*> released_{nullptr};
  std::size_t page_ = 0;
};

}  // namespace stackvm
