// A chunk: the unit of work that the pipeline hands from the input stage to
// a worker and on to the writer. It holds whole blocks or a block's share
// of values as text, in segments, and, once worked, their lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "io/source.h"
#include "pipeline/bytes.h"
#include "pipeline/shared_program.h"
#include "reader.h"

namespace stackvm {

// What ends the input early, carried in a chunk as data and raised only on
// the writer's thread, after the chunk's lines.
struct memory_exhausted {};
using fault = std::variant<std::monostate, malformed_input, read_error, memory_exhausted>;

// One block's share of a chunk, as text: its program and count when the
// block begins there, then its values in this chunk.
struct segment {
  // The program of a block whose values span chunks; one that begins and
  // ends in this chunk is compiled by its worker from the text here.
  std::shared_ptr<shared_program> shared;
  // What the offsets count from: the input's mapping, or null for the
  // chunk's own text.
  const char* base = nullptr;
  std::size_t begin = 0;   // the program, if any
  std::size_t values = 0;  // where the values begin
  std::size_t end = 0;
  std::size_t count = 0;  // how many values
  bool closes = false;    // the block's last values: its empty line follows
  // Or, when not 0, the segment holds this many whole blocks, each its
  // program, count and values, run as the single-threaded driver runs them.
  std::size_t blocks = 0;
};

struct chunk {
  std::uint64_t seq = 0;  // its place in the input, which the writer keeps

  // Filled by the input stage.
  bytes text;
  std::vector<segment> segments;
  fault read_fault;    // what ends the input after this chunk's lines
  bool flush = false;  // the input stage waits for input once this is out

  // Filled by its worker: the lines, and a fault that cut them short.
  bytes lines;
  fault run_fault;

  void reset() {
    text.clear();
    segments.clear();
    read_fault = {};
    flush = false;
    lines.clear();
    run_fault = {};
  }

  const char* base_of(const segment& g) const { return g.base != nullptr ? g.base : text.data(); }
  std::string_view program_of(const segment& g) const { return {base_of(g) + g.begin, g.values - g.begin}; }
  std::string_view values_of(const segment& g) const { return {base_of(g) + g.values, g.end - g.values}; }
  // The first byte of the mapping it reads, or null for none.
  const char* mapped_from() const {
    return segments.empty() || segments.front().base == nullptr ? nullptr : segments.front().base + segments.front().begin;
  }
};

}  // namespace stackvm
