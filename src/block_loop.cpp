/*
 * Passes a block's values, warnings and lines to the narrator; callers must have checked that
 * r.tell is set.
 */
#include "block_loop.h"

#include "explain.h"

namespace stackvm::block_loop {

void read_told(scanner& in, block_runner& r, std::int32_t* a, std::size_t most, std::size_t& count) {
  do {
    if (count == 0) {
      a[0] = in.integer();
    } else if (!in.buffered_integer(a[count])) {
      // Ends the batch short, so that its runs are written before the next call may wait for
      // input.
      return;
    }
    r.tell->read(count, a[count], in.line());
  } while (++count < most);
}

void tell_warnings(block_runner& r) { r.tell->warn(r.b); }

void tell_lines(block_runner& r, const compiled& c, std::size_t count) { r.tell->lines(r.b, c, r.m, count); }

}  // namespace stackvm::block_loop
