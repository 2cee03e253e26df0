// A worker: takes chunks from the work queue, runs their segments through
// the block loop, and leaves their lines in them for the writer. Each owns
// its machine; a program shared between chunks is only read.
#pragma once

#include "block_loop.h"
#include "machine.h"
#include "pipeline/chunk.h"
#include "simd/implementation.h"

namespace stackvm {

struct worker {
  explicit worker(const simd::implementation& simd) : runner(simd) {}
  block_runner runner;
  compiled copy;  // of a shared program being compiled by another worker
};

// Runs c's segments and fills its lines; a fault that cuts them short
// travels in c as data.
void work(chunk& c, worker& w);

}  // namespace stackvm
