// Deep, long and large: stackvm's memory follows the size of the program,
// and nothing in it has a fixed capacity.
#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace {

// Reserving first means the text, tens of megabytes in the largest calls, is built without
// reallocating.
std::string repeat(const std::string& text, int times) {
  std::string r;
  r.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) r += text;
  return r;
}

// Two million DUPs leave 2,000,001 copies of the input, and as many ADDs sum them into one, so 1
// gives 2000001.
TEST(limits, stack_two_million_deep) {
  outcome r = run_stackvm(repeat("DUP ", 2'000'000) + repeat("ADD ", 2'000'000) + "END 3 0 1 -1 QUIT");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "0\n2000001\n-2000001\n\n");
}

// Three million words come from NUM 1 ADD and one million from NOP; -1000000 plus a million ones
// gives 0.
TEST(limits, program_of_four_million_words) {
  outcome r = run_stackvm(repeat("NUM 1 ADD ", 1'000'000) + repeat("NOP ", 1'000'000) + "END 2 5 -1000000 QUIT");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "1000005\n0\n\n");
}

// The long word names no instruction, so it changes nothing and 5 + 1 gives 6.
TEST(limits, word_of_64_mib_is_an_ordinary_word) {
  outcome r = run_stackvm(std::string(64u << 20, 'A') + " NUM 1 ADD END 1 5 QUIT");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "6\n\n");
}

// The three values that did arrive are still answered before the error ends the run.
TEST(limits, largest_count_with_the_input_ending_early) {
  outcome r = run_stackvm("END 2147483647\n1 2 3\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "1\n2\n3\n");
  EXPECT_EQ(r.diagnostic, "stackvm: line 2: expected an integer, found end of input\n");
}

}  // namespace
