/*
 * One thread fills c_ under the lock and publishes it through ready_; a thread that fails try_lock
 * builds privately.
 */
#include "pipeline/shared_program.h"

#include "reader.h"

namespace stackvm {

const compiled& shared_program::get(block& scratch, compiled& copy) {
  if (ready_.load(std::memory_order_acquire)) return c_;
  std::unique_lock lock(compiling_, std::try_to_lock);
  if (!lock.owns_lock()) {
    build(scratch, copy);
    return copy;
  }
  // Checked again under the lock, since a second compile would overwrite c_ while others read it.
  if (!ready_.load(std::memory_order_relaxed)) {
    build(scratch, c_);
    ready_.store(true, std::memory_order_release);
  }
  return c_;
}

void shared_program::build(block& scratch, compiled& into) const {
  if (!from_text_) {
    compile(read_, into);
    return;
  }
  // A scanner per call lets builds overlap.
  scanner sc(text_);
  readprogram(sc, scratch);
  compile(scratch, into);
}

}  // namespace stackvm
