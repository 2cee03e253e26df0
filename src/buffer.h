// Storage for the large input and output buffers, on huge pages where the
// system offers them: a pass over a 1 MiB buffer of 4 KiB pages misses the
// TLB at every page, which cost about a tenth of a one-thread run on values.
#pragma once

#include <cstddef>
#include <memory>

namespace stackvm {

struct buffer_free {
  void operator()(char* p) const noexcept;
};

using large_buffer = std::unique_ptr<char[], buffer_free>;

// At least size bytes, not cleared; raises std::bad_alloc if there is no room.
large_buffer allocate_buffer(std::size_t size);

}  // namespace stackvm
