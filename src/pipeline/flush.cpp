#include "pipeline/flush.h"

#include <algorithm>

namespace stackvm {

namespace {

// The waits for the flush grow from the first to the longest: a writer held
// up by a slow reader may take long, and nothing depends on seeing the
// flush at once, as all that follows it is the same wait for input, in the
// read. A stop is seen within the longest.
constexpr int first_wait_ms = 1;
constexpr int longest_wait_ms = 64;

}  // namespace

void flush_before_waiting::before_read(chunk_builder& out) {
  if (!in_.may_block()) return;
  if (out.unflushed()) {
    last_flush_ = out.close(true);
    awaiting_ = true;
  }
  if (!awaiting_) return;
  for (int ms = first_wait_ms; !done_.flushed(last_flush_); ms = std::min(2 * ms, longest_wait_ms)) {
    if (in_.await(ms)) return;
  }
  awaiting_ = false;
}

}  // namespace stackvm
