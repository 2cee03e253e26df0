// Runs an input on several threads: a serial input stage that reads the
// programs and counts and cuts the values into chunks, parallel workers that
// parse, run and format a chunk each, and the caller's thread, which writes
// the chunks in input order.
#pragma once

#include <cstddef>

#include "io/source.h"
#include "output.h"
#include "settings.h"

namespace stackvm {

// Runs every block of in until QUIT with how.pipeline.jobs workers, writing
// the result lines to out exactly as the single-threaded driver does. What ends the
// input early (malformed input, a failed read, exhausted memory) is raised
// on the caller's thread once the lines before it are written, as the
// single-threaded driver raises it. Returns false, having read nothing,
// when no thread could be started.
bool run_pipeline(source& in, writer& out, const settings& how);

// The chunk size used when settings leave it at 0: about this many values
// of a short program.
inline constexpr std::size_t default_chunk = 32768;

}  // namespace stackvm
