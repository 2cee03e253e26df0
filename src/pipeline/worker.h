// A worker: takes chunks from the work queue, runs their segments through
// the block loop, and leaves their lines in them for the writer. Each owns
// its machine; a program shared between chunks is only read. The writer
// runs chunks the same way, straight into the output, where no worker is
// left to.
#pragma once

#include "block_loop.h"
#include "machine.h"
#include "output.h"
#include "pipeline/chunk.h"
#include "simd/implementation.h"

namespace stackvm {

struct worker {
  explicit worker(const simd::implementation& simd) : runner(simd) {}
  block_runner runner;
  compiled copy;  // of a shared program being compiled by another worker
};

// A chunk's lines, formatted straight into its buffer.
class chunk_lines {
 public:
  chunk_lines(bytes& out, format_fn format) : out_(out), format_(format) {}

  void lines(const std::int32_t* values, const std::uint8_t* failed, std::size_t count) {
    out_.commit(format_lines(format_, values, failed, count, out_.room(count * max_line)));
  }
  void end_block() { out_.push('\n'); }

 private:
  bytes& out_;
  format_fn format_;
};

// Runs c's segments, their lines into lines; a fault of the input that cuts
// them short travels in c as data. Exhausted memory raises std::bad_alloc,
// with the lines so far left in lines.
template <class Lines>
void work(chunk& c, worker& w, Lines& lines);

extern template void work(chunk& c, worker& w, chunk_lines& lines);
extern template void work(chunk& c, worker& w, writer& lines);

}  // namespace stackvm
