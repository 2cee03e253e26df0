// The co-process protocol: before the input stage reads input that may not
// have arrived, everything cut so far goes out, and the read blocks only
// once it is written, so that a program driving stackvm over two pipes has
// its answers, and a failed write is told. Input that arrives first ends
// the wait: the read does not block, and the input stage goes on beside
// the writing instead of waiting for the whole pipeline to drain.
#pragma once

#include <cstdint>

#include "io/source.h"
#include "pipeline/chunk_builder.h"
#include "pipeline/handover.h"

namespace stackvm {

class flush_before_waiting {
 public:
  flush_before_waiting(source& in, reorder_buffer& done) : in_(in), done_(done) {}

  // Before a read of in, with out the chunks being cut.
  void before_read(chunk_builder& out);

 private:
  source& in_;
  reorder_buffer& done_;
  bool awaiting_ = false;  // the chunk last_flush_ may not be written yet
  std::uint64_t last_flush_ = 0;
};

}  // namespace stackvm
