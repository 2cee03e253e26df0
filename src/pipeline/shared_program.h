// The program of a block that the workers compile from more than one chunk,
// compiled once by the first worker that needs it and then only read: one
// whose values span chunks, from its text, or one the input stage read
// exactly, from the words it read. A worker that finds it being compiled
// compiles a copy of its own rather than wait.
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
  explicit shared_program(block&& read) : read_(std::move(read)), from_text_(false) {}

  // The compiled program; scratch is the worker's, for reading the text and
  // for the copy.
  const compiled& get(block& scratch, compiled& copy);

 private:
  void build(block& scratch, compiled& into) const;

  const std::string text_;
  const block read_;
  const bool from_text_ = true;
  std::mutex compiling_;
  std::atomic<bool> ready_{false};
  compiled c_;
};

}  // namespace stackvm
