// How an input is run: what the command line sets, and the knobs of the
// pipeline, which the tests turn so that every boundary falls somewhere new.
#pragma once

#include <cstddef>
#include <string>

#include "io/buffer.h"
#include "simd/implementation.h"

namespace stackvm {

// The sizes of the input and output buffers; tests make them small.
struct buffer_sizes {
  std::size_t read = io_buffer_size;
  std::size_t write = io_buffer_size;
};

// How the pipeline cuts an input into chunks and who runs them.
struct pipeline_settings {
  unsigned jobs = 1;      // workers; 1 runs on the caller's thread alone
  std::size_t chunk = 0;  // the values of a chunk, 0 for the default
  // Threads that pass over long runs of values in a mapped input ahead of
  // the input stage, -1 for as many as the workers want; and the bytes of
  // each piece they take, 0 for the default.
  int helpers = -1;
  std::size_t piece = 0;
  // Where not 0, each worker hands back the chunk after this many and
  // leaves, as where memory runs out: fewer serve, and the writer runs the
  // chunks once none does.
  std::size_t retire_after = 0;
};

struct settings {
  buffer_sizes sizes;
  const simd::implementation* implementation = &simd::best();
  bool explain = false;
  bool trace = false;
  std::string name;  // the input's file name for reports; empty for standard input
  pipeline_settings pipeline;
};

}  // namespace stackvm
