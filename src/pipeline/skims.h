// The input stage's passes over what the scanner holds buffered, by the
// scanner's own grammar: they find where a run of values, a program and
// its count, or a run of small blocks end, without converting anything,
// and move the scanner past them. Each takes only what is plainly
// well-formed and lies whole in the buffer, and leaves everything else to
// the scanner's exact reads, which report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader.h"
#include "simd/implementation.h"

namespace stackvm {

// Passes over up to max integers that lie whole in the buffer and gives the
// bytes they occupy; returns how many. It stops before anything that is not
// a well-formed integer within 32 bits and before an item that may go on
// past the buffer, and never reads: integer() takes that item, exactly.
// Unless copy is null, it copies the bytes to copy as it passes over them,
// and passes over no more than the room there, which it may fill past what
// it gives.
std::size_t skim_integers(scanner& in, const simd::implementation& simd, std::size_t max, std::string_view& bytes,
                          char* copy = nullptr, std::size_t room = 0);

// Passes over a whole program, its END and its count when they lie plainly
// in the buffer: every NUM operand and the count integers within 32 bits,
// nothing reaching the end of the buffer. Returns 1 and the bytes from the
// first word to the end of the count, 0 when the block begins with QUIT,
// which it passes over, or -1, having passed over nothing, for readprogram
// and integer() to read exactly.
int skim_program(scanner& in, const simd::implementation& simd, std::string_view& text, std::int32_t& count);

// skim_program for a run of small blocks with at most max values in all,
// passed over at once while they lie plainly in the buffer, a window at a
// time and max_windows at most: 1 with how many blocks and values, and text
// from the first block's first word to the last one's last value; 0 for
// QUIT, passed over; -1 when not even the first block is that small or
// plain, having passed over nothing.
int skim_small_blocks(scanner& in, const simd::implementation& simd, std::size_t max, std::string_view& text,
                      std::size_t& blocks, std::size_t& values);

}  // namespace stackvm
