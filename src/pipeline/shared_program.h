// The program of a block whose values span chunks, compiled once by the
// first worker that needs it and then only read. A worker that finds it
// being compiled compiles a copy of its own rather than wait.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "machine.h"

namespace stackvm {

class shared_program {
 public:
  explicit shared_program(std::string_view text) : text_(text) {}

  // The compiled program; scratch is the worker's, for reading the text and
  // for the copy.
  const compiled& get(block& scratch, compiled& copy);

 private:
  void build(block& scratch, compiled& into) const;

  const std::string text_;
  std::mutex compiling_;
  std::atomic<bool> ready_{false};
  compiled c_;
};

}  // namespace stackvm
