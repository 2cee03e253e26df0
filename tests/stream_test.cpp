// Every whole-stream case: against the built executable, in-process with
// tiny buffers, and against the reference executor.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "cases.h"
#include "process.h"
#include "random.h"
#include "reference.h"
#include "run.h"

namespace {

class stream : public testing::TestWithParam<stream_case> {};

TEST_P(stream, answers_exactly) {
  const stream_case& c = GetParam();
  outcome r = run_stackvm(c.input);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.diagnostic, c.diagnostic);
  EXPECT_EQ(r.status, c.status);
}

// Items split across refills at every place, lines across flushes, values
// across chunks of every size and workers, with each SIMD implementation,
// the input read, mapped, or mapped in part, its values passed over ahead in
// pieces of a few bytes: the same bytes must come out.
TEST_P(stream, answers_alike_however_run) {
  const stream_case& c = GetParam();
  // Workers, the values of a chunk, helpers and the bytes of their pieces,
  // and workers that leave, as where memory runs out, so that others, then
  // the writer, run the chunks they hand back.
  const pipeline_shape shapes[] = {{1, 0, 0},       {2, 1, 0},       {2, 3, 0},    {2, 256, 0},
                                   {8, 1, 0},       {8, 3, 0},       {8, 256, 0},  {2, 3, 1, 4},
                                   {8, 256, 2, 16}, {2, 1, 0, 0, 1}, {8, 3, 0, 0, 2}};
  const std::size_t reads[] = {1, 2, 3, 5, 8, 64, 4096};
  // How much of the input is mapped, taking turns with the read sizes.
  const std::size_t mapped[] = {0, c.input.size() / 2, c.input.size()};
  for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
    for (pipeline_shape shape : shapes) {
      shape.implementation = simd;
      for (std::size_t i = 0; i < std::size(reads); ++i) {
        shape.read = reads[i];
        shape.write = reads[i] * 4;
        const std::size_t map = mapped[i % std::size(mapped)];
        const run_result r = run_in_process(c.input, shape, map);
        const std::string where = describe(shape) + ", " + std::to_string(map) + " bytes mapped";
        ASSERT_EQ(r.output, c.output) << where;
        ASSERT_EQ(r.diagnostic, c.diagnostic) << where;
        ASSERT_EQ(r.status(), c.status) << where;
      }
    }
  }
}

// The fuzz target trusts the reference executor; it must know every case.
TEST_P(stream, reference_executor_agrees) {
  const stream_case& c = GetParam();
  reference_result r = reference(c.input);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(cases, stream, testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<stream_case>& p) { return p.param.name; });

}  // namespace

namespace {

std::string file(const std::string& name) {
  std::ifstream in(std::string(STACKVM_SOURCE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(examples, quickstart_gives_its_documented_output) {
  outcome r = run_stackvm(file("examples/quickstart.txt"));
  EXPECT_EQ(r.output, file("examples/quickstart.out"));
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// A stream of random blocks, long enough that reads, chunks and batches all
// fall in many places: programs of every word, values of every form, counts
// that span chunks, and now and then an input that ends badly.
std::string random_stream(std::uint64_t seed) {
  random_numbers random(seed);
  const char* const words[] = {"NUM", "POP", "INV", "DUP", "SWP", "ADD", "SUB", "MUL", "DIV", "MOD", "NOP", "add"};
  const char* const blanks[] = {" ", "\n", "\t", "  ", "\r\n"};
  const char* const values[] = {"0", "-1", "+7", "007", "2147483647", "-2147483648", "999999999", "-30000", "12"};
  auto number = [&]() -> std::string {
    if (random.one_in(4)) return random.pick(values);
    return std::to_string(random.between(-30000, 30000));
  };
  std::string s;
  // Now and then a long block has an item in its values that is no integer,
  // which ends the input with a report of its line.
  bool spoilt = seed % 4 == 0;
  for (int block = 0, blocks = 1 + static_cast<int>(random.below(40)); block < blocks; ++block) {
    for (int w = 0, n = static_cast<int>(random.below(8)); w < n; ++w) {
      const char* word = random.pick(words);
      s += word;
      s += random.pick(blanks);
      if (std::string(word) == "NUM") s += number() + random.pick(blanks);
    }
    std::size_t count = random.one_in(5) ? random.below(2000) : random.below(6);
    s += "END\n" + std::to_string(count) + "\n";
    for (std::size_t v = 0; v < count; ++v) {
      s += spoilt && count > 100 && random.one_in(count) ? "1x" : number();
      s += random.pick(blanks);
    }
  }
  switch (random.below(6)) {
    case 0: return s;                  // ends where a block is due
    case 1: return s + "END 3 1 x 2";  // a word for a value
    default: return s + "QUIT\n";
  }
}

// Runs input cut as shape, mapped up to map bytes, and fails unless it gives
// the bytes, diagnostic and ending of expected; what names the input.
void expect_alike(const std::string& what, const std::string& input, const pipeline_shape& shape, std::size_t map,
                  const run_result& expected) {
  const run_result got = run_in_process(input, shape, map);
  const std::string where = what + ", " + describe(shape) + ", " + std::to_string(map) + " bytes mapped";
  ASSERT_EQ(got.output, expected.output) << where;
  ASSERT_EQ(got.diagnostic, expected.diagnostic) << where;
  ASSERT_EQ(got.ending, expected.ending) << where;
}

TEST(random_streams, answer_alike_however_run) {
  const stackvm::simd::implementation* const simds[] = {stackvm::simd::supported()[0], &stackvm::simd::best()};
  // Workers, the values of a chunk, helpers and the bytes of their pieces.
  const pipeline_shape shapes[] = {{1, 0, 0}, {2, 1, 0},     {2, 256, 0},   {8, 3, 0},
                                   {8, 0, 0}, {2, 3, 1, 8}, {8, 0, 3, 64}, {4, 3, 0, 0, 3}};
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const std::string input = random_stream(seed);
    // One thread gives what the reference executor gives, and every other
    // run what one thread gives, diagnostic and all.
    const run_result one = run_in_process(input, stackvm::settings{});
    const reference_result expected = reference(input);
    const std::string what = "seed " + std::to_string(seed);
    ASSERT_EQ(one.output, expected.output) << what;
    ASSERT_EQ(one.status(), expected.status) << what;
    for (const stackvm::simd::implementation* simd : simds) {
      for (pipeline_shape shape : shapes) {
        shape.implementation = simd;
        for (std::size_t read : {7u, 4096u, 1u << 16}) {
          shape.read = read;
          shape.write = read * 4;
          // Mapped whole, in part, or not at all, as the read size goes.
          const std::size_t map = read == 7 ? input.size() : read == 4096 ? input.size() / 3 : 0;
          ASSERT_NO_FATAL_FAILURE(expect_alike(what, input, shape, map, one));
        }
      }
    }
  }
}

}  // namespace

namespace {

// A long block's values passed over ahead in pieces of every size from 1 to
// 24 bytes, so that its end, an odd item in it and the end of what is mapped
// fall at every place in a piece; the next block's program begins with a
// word that reads as an integer, which a piece reaching past the block's end
// would take for one more value. The bytes must be those of one thread.
TEST(pieces, answer_alike_wherever_they_fall) {
  const char* const odd[] = {"7x", "+5", "007", "2147483648", "-5-3", "x", "1"};
  for (const char* item : odd) {
    std::string input = "DUP MUL END 40\n";
    for (int v = 0; v < 40; ++v) {
      input += v == 29 ? std::string(item) : std::to_string(v * 37 % 1000 - 500);
      input += v % 3 == 0 ? "\r\n" : " ";
    }
    input += "5 DUP END 2 1 2\nQUIT\n";
    const run_result one = run_in_process(input, stackvm::settings{});
    for (std::size_t piece = 1; piece <= 24; ++piece) {
      for (std::size_t map : {input.size(), input.size() - 12, input.size() / 2}) {
        const pipeline_shape shape{.jobs = 2, .chunk = 1, .helpers = 1 + static_cast<int>(piece % 3), .piece = piece};
        ASSERT_NO_FATAL_FAILURE(expect_alike(std::string("item ") + item, input, shape, map, one));
      }
    }
  }
}

// Runs of small blocks passed over ahead in pieces of many sizes, with an
// odd block at some place in the run: one whose NUM takes END, a value or a
// count that is no plain integer, a block longer than the pass's window, a
// long block, a word like END, or QUIT. Where a piece begins is found by
// looking for END, so each of these may fall at any place in a piece, and
// at the end of what is mapped. The same again with blocks of up to 80
// values, more than the pass over small blocks takes at once, whose runs
// the input stage passes over a block at a time and then leaves to the
// pieces too. The bytes must be those of one thread.
TEST(pieces, of_small_blocks_answer_alike_wherever_they_fall) {
  const char* const odd[] = {"NUM END 1 5",
                             "END 2 1x 3",
                             "END +2 4 5",
                             "END 2 2147483648 1",
                             "END 1 - 7",
                             "XEND ENDX NUMB END 1 9",
                             "NUM 3 NUM -4 SUB NUM 5 MUL NUM 6 ADD NUM 7 DIV END 2 40 41",
                             "DUP END 300",
                             "END -3",
                             "QUIT",
                             "NUM +3 ADD END 1 8"};
  const char* const programs[] = {"", "DUP MUL", "NUM 3 DIV", "INV", "NUM -7 ADD", "SWP"};
  random_numbers random(5);
  for (std::size_t most_values : {4u, 81u})
  for (std::size_t trial = 0; trial < 2 * std::size(odd); ++trial) {
    std::string input;
    const std::size_t blocks = 150 + random.below(150);
    const std::size_t odd_at = random.below(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b == odd_at) {
        input += odd[trial % std::size(odd)];
        // The long block's values.
        for (int v = 0; v < 300 && input.ends_with("300"); ++v) input += " " + std::to_string(v);
        input += "\n";
        continue;
      }
      std::string program = random.pick(programs);
      std::size_t count = random.below(most_values);
      input += program + (program.empty() ? "" : " ") + "END " + std::to_string(count) + (random.one_in(2) ? "\n" : " ");
      for (std::size_t v = 0; v < count; ++v) input += std::to_string(random.between(-1000, 1000)) + "\n";
    }
    input += "QUIT\n";
    const run_result one = run_in_process(input, stackvm::settings{});
    const std::string what = std::string("block ") + odd[trial % std::size(odd)] + " at " + std::to_string(odd_at) +
                             ", blocks of fewer than " + std::to_string(most_values) + " values";
    for (std::size_t piece : {1u, 7u, 24u, 64u, 200u, 1000u}) {
      for (std::size_t map : {input.size(), input.size() / 2}) {
        const pipeline_shape shape{.jobs = 4, .helpers = 1 + static_cast<int>(piece % 3), .piece = piece};
        ASSERT_NO_FATAL_FAILURE(expect_alike(what, input, shape, map, one));
      }
    }
  }
}

// Whole blocks of hundreds of values, whose values the input stage passes
// over by the summaries of windows that helpers make ahead, in pieces of one
// window to many. An item that would stop the pass falls at some place in
// one block: odd items, an integer of ten digits or a sign that a window's
// edge may split, blanks longer than a window. The bytes must be those of
// one thread, in every implementation.
TEST(pieces, of_windows_answer_alike_wherever_they_fall) {
  const char* const odd[] = {"7x", "+5", "007", "2147483648", "-2147483648", "1234567890", "- 5", "--3",
                             "                                                                          9",
                             "x", "END"};
  const char* const blanks[] = {" ", "\n", "\r\n", "\t ", "  "};
  random_numbers random(17);
  // A trial for each odd item, and a few with none.
  for (std::size_t trial = 0; trial < std::size(odd) + 3; ++trial) {
    std::string input;
    const std::size_t blocks = 4 + random.below(4);
    const std::size_t odd_block = random.below(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t count = 256 + random.below(300);
      const std::size_t odd_at = random.below(count);
      input += (b % 2 == 0 ? "DUP MUL" : "NUM -3 ADD") + std::string(" END ") + std::to_string(count) + "\n";
      for (std::size_t v = 0; v < count; ++v) {
        const bool spoilt = b == odd_block && v == odd_at && trial < std::size(odd);
        input += spoilt ? std::string(odd[trial % std::size(odd)])
                        : std::to_string(random.one_in(8) ? random.between(-999999999, 999999999) : random.between(-99, 99));
        input += random.pick(blanks);
      }
    }
    // A last block cut short, or QUIT.
    input += trial % 3 == 0 ? "DUP END 300 1 2 3" : "QUIT\n";
    const run_result one = run_in_process(input, stackvm::settings{});
    const std::string what = "trial " + std::to_string(trial);
    for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
      for (std::size_t piece : {1u, 200u, 1000u}) {
        for (std::size_t map : {input.size(), input.size() / 2}) {
          pipeline_shape shape{.jobs = 3, .helpers = 1 + static_cast<int>(piece % 3), .piece = piece};
          shape.implementation = simd;
          ASSERT_NO_FATAL_FAILURE(expect_alike(what, input, shape, map, one));
        }
      }
    }
  }
}

}  // namespace
