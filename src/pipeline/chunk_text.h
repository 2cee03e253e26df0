// Where a chunk's text lies: in the input's mapping, which its segments
// point into, or in a copy of its own. The input stage cuts chunks the same
// way for both; only what a segment's offsets count from differs, and
// whether the values a pass finds are copied as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine.h"
#include "pipeline/chunk.h"
#include "reader.h"
#include "simd/implementation.h"

namespace stackvm {

// The most lines a chunk of that budget takes: each value costs it one at
// least, and each block's empty line one more. A chunk takes the room
// before it circulates, so that a worker starts only where there is memory
// for its chunks, and those then seldom grow.
std::size_t chunk_lines_room(std::size_t budget);

// What a pass over values found: how many, and where the segment's text
// now ends.
struct values_found {
  std::size_t count;
  std::size_t end;
};

class chunk_text {
 public:
  virtual ~chunk_text() = default;

  // Takes the room c's text may need for a budget, before the chunk is
  // filled; false where there is no memory for it.
  virtual bool reserve(chunk& c, std::size_t budget) const = 0;

  // An empty segment at the end of what c holds, where the scanner stands
  // at position.
  virtual segment at(const chunk& c, const char* position) const = 0;
  // A segment of the whole blocks that lie in [begin, end) of the buffer.
  virtual segment blocks(chunk& c, const char* begin, const char* end) const = 0;
  // g's program and count, which lie plainly as text in the buffer.
  virtual void program(chunk& c, segment& g, std::string_view text) const = 0;
  // A run of values that a pass found in the buffer; where the text ends.
  virtual std::size_t values(chunk& c, std::string_view run) const = 0;
  // Passes over up to most values that lie plainly in the scanner's buffer.
  virtual values_found skim(chunk& c, scanner& in, std::size_t most) const = 0;
  // A value read exactly, the scanner now at here; where the text ends.
  virtual std::size_t value(chunk& c, std::int32_t v, const char* here) const = 0;
};

// Segments point into the mapping: nothing is copied.
class mapped_text final : public chunk_text {
 public:
  mapped_text(std::string_view mapping, const simd::implementation& simd) : mapping_(mapping), simd_(simd) {}

  std::string_view mapping() const { return mapping_; }

  bool reserve(chunk&, std::size_t) const override { return true; }

  segment at(const chunk& c, const char* position) const override;
  segment blocks(chunk& c, const char* begin, const char* end) const override;
  void program(chunk& c, segment& g, std::string_view text) const override;
  std::size_t values(chunk& c, std::string_view run) const override;
  values_found skim(chunk& c, scanner& in, std::size_t most) const override;
  std::size_t value(chunk& c, std::int32_t v, const char* here) const override;

 private:
  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - mapping_.data()); }

  std::string_view mapping_;
  const simd::implementation& simd_;
};

// Segments hold a copy of what the scanner's buffer held, in the chunk's
// own text, before the buffer is read over.
class copied_text final : public chunk_text {
 public:
  explicit copied_text(const simd::implementation& simd) : simd_(simd) {}

  bool reserve(chunk& c, std::size_t budget) const override;

  segment at(const chunk& c, const char* position) const override;
  segment blocks(chunk& c, const char* begin, const char* end) const override;
  void program(chunk& c, segment& g, std::string_view text) const override;
  std::size_t values(chunk& c, std::string_view run) const override;
  values_found skim(chunk& c, scanner& in, std::size_t most) const override;
  std::size_t value(chunk& c, std::int32_t v, const char* here) const override;

 private:
  const simd::implementation& simd_;
};

}  // namespace stackvm
