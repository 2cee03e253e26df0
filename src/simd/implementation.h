// The SIMD implementations: one table of entry points each, built from the
// generic code for its instruction set. Every implementation gives the same
// bytes; which one runs is chosen once, at start-up, from what the CPU
// supports, and passed down to the code that uses it.
#pragma once

#include <span>
#include <string_view>

#include "simd/batch.h"
#include "simd/decimal.h"
#include "simd/skim.h"
#include "simd/tiny.h"
#include "simd/words.h"

namespace stackvm::simd {

struct implementation {
  std::string_view name;
  // The lane loops: a batch's steps over its lanes, lane_group at a time.
  void (*run)(const batch& b);
  settle_fn settle;
  parse_fn parse;
  format_fn format;
  skim_values_fn skim_values;
  skim_blocks_fn skim_blocks;
  skim_words_fn skim_words;
  read_words_fn read_words;
  read_tiny_fn read_tiny;
  summarize_values_fn summarize_values;
};

// The best implementation this CPU runs.
const implementation& best();

// Every implementation this CPU runs, the baseline first.
std::span<const implementation* const> supported();

// The implementation of that name that this CPU runs, or null.
const implementation* named(std::string_view name);

}  // namespace stackvm::simd
