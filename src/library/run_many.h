// Many programs over the same values on several threads: each thread owns
// its runner and takes the next few programs as it finishes the last, so
// that short and long programs even out; every program's row is written
// by one thread alone, and the arrays are the same for any number of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "library/program.h"
#include "simd/implementation.h"

namespace stackvm::library {

// Runs each of programs over the n values into its row of results and
// outcomes, row-major, on up to jobs threads, the caller's among them
// (0 for one per CPU this process may run on). Where the system starts
// fewer threads, or one runs out of memory, the others take its programs.
// Raises std::bad_alloc where not even the caller's thread can go on.
void run_many(std::span<const program* const> programs, const std::int32_t* values, std::size_t n,
              std::int32_t* results, std::uint8_t* outcomes, unsigned jobs,
              const simd::implementation& simd = simd::best());

}  // namespace stackvm::library
