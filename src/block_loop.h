// The one block loop: reads a block's program, compiles it, and runs its
// values in batches, writing a line per value and the empty line after.
// The driver on one thread, explain and trace, and the workers all run
// blocks through it, each with its own line sink: anything with
//
//   void lines(const std::int32_t* values, const std::uint8_t* failed, std::size_t count);
//     the lines of count runs: ERROR where failed is nonzero, else the value;
//   void end_block();
//     the empty line after a block's lines.
//
// It is a template so that a sink's lines, the commonest call of a small
// block, inline into the loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "machine.h"
#include "reader.h"
#include "simd/implementation.h"

namespace stackvm {

class narrator;

// What one thread runs blocks with: the block as read, its compiled form,
// and the machine, which the thread owns; and, for explain and trace,
// the narrator that tells of each run.
struct block_runner {
  explicit block_runner(const simd::implementation& simd) { m.implementation = &simd; }
  // Takes the room a block of few words and any batch need at once, so that
  // a thread starts only where there is memory for it.
  void reserve() {
    b.program.reserve(reserved_words);
    b.parametre.reserve(reserved_words);
    m.reserve();
  }
  block b;
  compiled c;
  machine m;
  narrator* tell = nullptr;
};

namespace block_loop {

// Reads up to most values into the batch, the first perhaps waiting for
// input and the rest only what the buffer holds: how many, in count, which
// stays right when a fault raises. For a narrator, one at a time, to know
// the line of each.
void read_told(scanner& in, block_runner& r, std::int32_t* a, std::size_t most, std::size_t& count);

inline void read_batch(scanner& in, block_runner& r, std::int32_t* a, std::size_t most, std::size_t& count) {
  if (r.tell != nullptr) {
    read_told(in, r, a, most, count);
    return;
  }
  a[0] = in.integer();
  count = 1;
  in.buffered_integers(a, most, count);
}

// The narrator's part: warnings once a program is read, and the lines of
// count runs with what it tells of them.
void tell_warnings(block_runner& r);
void tell_lines(block_runner& r, const compiled& c, std::size_t count);

}  // namespace block_loop

// Runs count values read from in with c, which is r.c or a program compiled
// elsewhere. Only the first value of a batch may wait for input, so that
// every line is out before stackvm waits. Before a fault the values read
// are run and written, then it raises. A narrator writes its lines itself.
template <class Lines>
[[gnu::always_inline]] inline void run_values(scanner& in, const compiled& c, block_runner& r, std::size_t count, Lines& out) {
  auto run_batch = [&](std::size_t n) {
    runprogram(c, r.m, n);
    if (r.tell != nullptr) {
      block_loop::tell_lines(r, c, n);
    } else {
      out.lines(r.m.results(c), r.m.failures(), n);
    }
  };
  std::int32_t* a = r.m.inputs(c);
  for (std::size_t left = count; left > 0;) {
    std::size_t most = std::min(c.width(), left);
    std::size_t read = 0;
    try {
      block_loop::read_batch(in, r, a, most, read);
    } catch (const malformed_input&) {
      run_batch(read);  // the values before the fault
      throw;
    }
    run_batch(read);
    in.release_behind();
    left -= read;
  }
}

// Runs count values, no more than tiny_values, read from in with b's
// program, which has no more than tiny_words words, as run_tiny does.
template <class Lines>
void run_tiny_block(scanner& in, const block& b, std::size_t count, Lines& out) {
  std::int32_t values[tiny_values] = {};
  std::int32_t results[tiny_values];
  std::uint8_t failed[tiny_values];
  std::size_t read = 0;
  try {
    for (; read < count; ++read) values[read] = in.integer();
  } catch (const malformed_input&) {
    run_tiny(b, values, read, results, failed);  // the values before the fault
    out.lines(results, failed, read);
    throw;
  }
  run_tiny(b, values, count, results, failed);
  out.lines(results, failed, count);
}

// Runs a tiny block that lies plainly in the buffer, as run_tiny_block
// does; false, having read nothing, where none does.
template <class Lines>
bool run_tiny_read(scanner& in, Lines& out) {
  tiny_block t;
  if (!in.read_tiny(t)) return false;
  std::int32_t results[tiny_values];
  std::uint8_t failed[tiny_values];
  run_tiny(reinterpret_cast<const opcode*>(t.codes), t.words, t.operands, t.values, t.count, results, failed);
  out.lines(results, failed, t.count);
  out.end_block();
  return true;
}

// Reads and runs blocks, up to most of them, until QUIT, which it passes
// over and after which it reads nothing more: how many it ran.
template <class Lines>
std::size_t run_blocks(scanner& in, block_runner& r, Lines& out,
                       std::size_t most = std::numeric_limits<std::size_t>::max()) {
  std::size_t done = 0;
  // Tried again after a block that was tiny but not plain, or not whole in
  // a window: after one that is not tiny, more like it are likely to come,
  // and a pass that finds no tiny block costs a window's masks each time.
  bool tiny_ahead = true;
  while (done < most) {
    if (r.tell == nullptr && tiny_ahead && run_tiny_read(in, out)) {
      in.release_behind();
      ++done;
      continue;
    }
    if (!readprogram(in, r.b, r.tell != nullptr)) break;
    if (r.tell != nullptr) block_loop::tell_warnings(r);
    r.b.n = in.integer();
    const auto count = static_cast<std::size_t>(r.b.n < 0 ? 0 : r.b.n);
    tiny_ahead = count <= tiny_values && r.b.program.size() <= tiny_words;
    if (r.tell == nullptr && tiny_ahead) {
      run_tiny_block(in, r.b, count, out);
    } else {
      compile(r.b, r.c);
      run_values(in, r.c, r, count, out);
    }
    out.end_block();
    in.release_behind();
    ++done;
  }
  return done;
}

}  // namespace stackvm
