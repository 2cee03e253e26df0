// stackvm run in-process on an input held in memory, and the shapes of the
// pipeline a run is cut into. Header-only, so that the fuzz target, which
// builds none of the tests' sources but the reference executor, shares it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "execute.h"
#include "io/source.h"
#include "output.h"
#include "settings.h"

// What an in-process run gives. The ending rather than the exit status, as
// two endings share status 1 but not what may run after them.
struct run_result {
  std::string output;
  std::string diagnostic;
  stackvm::ending ending = stackvm::ending::quit;

  int status() const { return stackvm::exit_status(ending); }
  friend bool operator==(const run_result&, const run_result&) = default;
};

// How a run is cut: the pipeline's workers, the values of a chunk, the
// threads that pass over a mapped input's values ahead and the bytes of each
// piece they take; the sizes of the read and write buffers; the SIMD
// implementation. The defaults are those of stackvm::settings.
struct pipeline_shape {
  unsigned jobs = 1;
  std::size_t chunk = 0;
  int helpers = -1;
  std::size_t piece = 0;
  std::size_t retire_after = 0;
  std::size_t read = stackvm::io_buffer_size;
  std::size_t write = stackvm::io_buffer_size;
  const stackvm::simd::implementation* implementation = &stackvm::simd::best();
};

// Sets what shape describes in how, and leaves the rest of it alone.
inline void apply(const pipeline_shape& shape, stackvm::settings& how) {
  how.pipeline.jobs = shape.jobs;
  how.pipeline.chunk = shape.chunk;
  how.pipeline.helpers = shape.helpers;
  how.pipeline.piece = shape.piece;
  how.pipeline.retire_after = shape.retire_after;
  how.sizes = {shape.read, shape.write};
  how.implementation = shape.implementation;
}

// The shape in words, for the message of a failure.
inline std::string describe(const pipeline_shape& shape) {
  return std::string(shape.implementation->name) + ", " + std::to_string(shape.jobs) + " workers, chunks of " +
         std::to_string(shape.chunk) + ", " + std::to_string(shape.helpers) + " helpers, pieces of " +
         std::to_string(shape.piece) + (shape.retire_after != 0 ? ", workers leaving after " + std::to_string(shape.retire_after) + " chunks" : "") +
         ", reads of " + std::to_string(shape.read) + ", writes of " +
         std::to_string(shape.write);
}

// Runs input with how, the first mapped bytes of it served as a mapping to
// be read in place and the rest through reads.
inline run_result run_in_process(std::string_view input, const stackvm::settings& how, std::size_t mapped = 0) {
  stackvm::memory_source in(input, mapped);
  stackvm::string_sink out;
  stackvm::string_sink err;
  const stackvm::ending ending = stackvm::execute(in, out, err, how);
  return {out.text, err.text, ending};
}

inline run_result run_in_process(std::string_view input, const pipeline_shape& shape, std::size_t mapped = 0) {
  stackvm::settings how;
  apply(shape, how);
  return run_in_process(input, how, mapped);
}

// Runs input with how, standard error written into the same stream as
// standard output, as 2>&1 leaves them: all of it is in output.
inline run_result run_merged(std::string_view input, const stackvm::settings& how) {
  stackvm::memory_source in(input);
  stackvm::string_sink both;
  const stackvm::ending ending = stackvm::execute(in, both, both, how);
  return {both.text, {}, ending};
}
