// The instruction set, one program and one input value at a time, through
// every SIMD implementation this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "machine.h"
#include "programs.h"
#include "random.h"
#include "reference.h"
#include "tracer.h"

namespace {

using implementation = const stackvm::simd::implementation*;

stackvm::block parsed(const std::string& text) {
  stackvm::block b;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    b.program.push_back(stackvm::lookup(w));
    if (w == "NUM") {
      std::int64_t operand = 0;
      words >> operand;
      b.parametre.push_back(operand);
    }
  }
  return b;
}

// A program written as text, compiled, and a machine to run it on.
struct loaded {
  stackvm::block b;
  stackvm::compiled c;
  stackvm::machine m;

  loaded(const stackvm::block& program, implementation simd) : b(program) {
    stackvm::compile(b, c);
    m.implementation = simd;
  }
  loaded(const std::string& text, implementation simd) : loaded(parsed(text), simd) {}

  // The line of lane i after a run.
  std::string line(std::size_t i) const {
    return m.failures()[i] ? "ERROR" : std::to_string(m.results(c)[i]);
  }
};

std::string run(const std::string& text, std::int32_t v, implementation simd) {
  loaded p(text, simd);
  p.m.inputs(p.c)[0] = v;
  stackvm::runprogram(p.c, p.m, 1);
  return p.line(0);
}

struct run_case {
  const char* program;
  std::int32_t value;
  const char* result;
};

class instruction_set : public testing::TestWithParam<std::tuple<run_case, implementation>> {};

std::string implementation_named(const testing::TestParamInfo<std::tuple<run_case, implementation>>& info) {
  return std::string(std::get<1>(info.param)->name) + "_" + std::to_string(info.index);
}

TEST_P(instruction_set, gives_the_result) {
  const auto& [c, simd] = GetParam();
  EXPECT_EQ(run(c.program, c.value, simd), c.result) << "program: " << c.program << ", value: " << c.value;
}

constexpr std::int32_t int_max = 2147483647;
constexpr std::int32_t int_min = -int_max - 1;

const run_case stack_cases[] = {
    {"", 5, "5"},
    {"POP", 5, "ERROR"},
    {"POP POP", 5, "ERROR"},
    {"DUP", 5, "ERROR"},
    {"SWP", 5, "ERROR"},
    {"DUP POP", 5, "5"},
    {"NUM 3 POP", 5, "5"},
    {"DUP DUP POP ADD", 4, "8"},
    {"DUP NOP POP NUM 2 ADD", 5, "7"},
    {"NUM 7 SWP POP", 5, "7"},
    {"NUM 7 SWP POP", -123, "7"},
    {"NUM 1 NUM 2 SWP POP SWP POP", 9, "2"},
    {"NUM 1 NUM 2", 9, "ERROR"},
    {"INV", 0, "0"},
    {"INV", 5, "-5"},
    {"INV INV", -8, "-8"},
    {"", int_max, "2147483647"},
    {"INV", int_max, "-2147483647"},
    {"NUM 1 DIV", int_max, "2147483647"},
    {"NUM 2147483647 NUM -2147483648 POP SWP POP", 0, "2147483647"},
    {"NOP add QUIT DUPX", 4, "4"},
    {"INV", int_min, "ERROR"},
};
INSTANTIATE_TEST_SUITE_P(stack, instruction_set,
                         testing::Combine(testing::ValuesIn(stack_cases), testing::ValuesIn(stackvm::simd::supported())),
                         implementation_named);

const run_case arithmetic_cases[] = {
    {"NUM 3 ADD", 10, "13"},
    {"NUM 3 SUB", 10, "7"},
    {"NUM 3 MUL", -10, "-30"},
    {"NUM 3 DIV", 10, "3"},
    {"NUM 3 DIV", -10, "-3"},
    {"NUM -3 DIV", 10, "-3"},
    {"NUM -3 DIV", -10, "3"},
    {"NUM 3 MOD", 10, "1"},
    {"NUM 3 MOD", -10, "-1"},
    {"NUM -3 MOD", 10, "1"},
    {"NUM -3 MOD", -10, "-1"},
    {"NUM 0 DIV", 7, "ERROR"},
    {"NUM 0 MOD", 7, "ERROR"},
    {"NUM 0 DIV", 0, "ERROR"},
    {"NUM 5 DIV", 0, "0"},
    {"NUM 5 MOD", -5, "0"},
    {"NUM 0 ADD", 1000000000, "1000000000"},
    {"NUM 1 ADD", 1000000000, "ERROR"},
    {"NUM 1 SUB", -1000000000, "ERROR"},
    {"NUM -1 MUL", -1000000000, "1000000000"},
    {"NUM 1000000000 SUB", 0, "-1000000000"},
    {"NUM 1000000000 SUB", -1, "ERROR"},
    {"DUP MUL", 31622, "999950884"},
    {"DUP MUL", 65536, "ERROR"},
    {"DUP ADD", int_max, "ERROR"},
    {"NUM 1 ADD", int_max, "ERROR"},
    {"NUM -1 ADD", int_min, "ERROR"},
    {"DUP MUL", int_min, "ERROR"},
    {"ADD", 1, "ERROR"},
    {"NUM 2 DIV", int_min, "-1073741824"},
    {"NUM 3 MOD", int_min, "-2"},
    {"NUM -1 DIV", int_min, "ERROR"},
    {"NUM -1 MOD", int_min, "0"},
    {"NUM 2147483647 SWP DIV", int_min, "0"},
    {"NUM 2147483647 SWP MOD", int_min, "2147483647"},
    {"DUP DIV", int_min, "1"},
    {"NUM 7 NUM 3 SUB SUB", 10, "6"},
    {"NUM 5 NOP ADD", 1, "6"},
    {"NUM 0 NOP DIV", 1, "ERROR"},
    {"POP NUM 5", 1, "5"},
    {"POP NUM 5 ADD", 1, "ERROR"},
    {"POP NUM 0 DIV", 1, "ERROR"},
    {"NUM 3 SWP SUB", 10, "-7"},
    {"DUP NUM 2 MUL ADD", 7, "21"},
    {"DUP DUP MUL MUL", -1000, "-1000000000"},
    {"NUM 1 NUM 0 DIV POP", 4, "ERROR"},
};
INSTANTIATE_TEST_SUITE_P(arithmetic, instruction_set,
                         testing::Combine(testing::ValuesIn(arithmetic_cases),
                                          testing::ValuesIn(stackvm::simd::supported())),
                         implementation_named);

// Every lane of a full batch gets what its value gets alone.
TEST_P(instruction_set, lanes_are_independent) {
  const auto& [c, simd] = GetParam();
  const std::int32_t samples[] = {c.value, 0, 1, -1, 7, -10, 65536, 1000000000, -1000000000, int_max, int_min};
  std::vector<std::string> alone;
  for (std::int32_t v : samples) alone.push_back(run(c.program, v, simd));
  loaded p(c.program, simd);
  std::size_t width = p.c.width();
  std::int32_t* in = p.m.inputs(p.c);
  for (std::size_t i = 0; i < width; ++i) in[i] = samples[i % std::size(samples)];
  stackvm::runprogram(p.c, p.m, width);
  for (std::size_t i = 0; i < width; ++i) {
    ASSERT_EQ(p.line(i), alone[i % std::size(samples)]) << "program: " << c.program << ", lane " << i;
  }
}

// The tracer, which tells why a run failed, fails exactly where the batch
// does, and otherwise gives the same result.
TEST_P(instruction_set, tracer_agrees_with_the_batch) {
  const auto& [c, simd] = GetParam();
  const std::int32_t samples[] = {c.value, 0, 1, -1, 7, -10, 65536, 1000000000, -1000000000, int_max, int_min};
  loaded p(c.program, simd);
  std::int32_t* in = p.m.inputs(p.c);
  std::copy(std::begin(samples), std::end(samples), in);
  stackvm::runprogram(p.c, p.m, std::size(samples));
  std::vector<std::int32_t> stack;
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    stackvm::traced t = stackvm::trace(p.b, samples[i], stack);
    std::string line = t.failed() ? "ERROR" : std::to_string(t.value);
    EXPECT_EQ(line, p.line(i)) << "program: " << c.program << ", value: " << samples[i];
  }
}

// NUM k DIV and NUM k MOD divide by a constant without a division
// instruction: check them against plain 64-bit division.
TEST(constant_division, is_exact_for_every_kind_of_operand) {
  const std::int32_t divisors[] = {1, -1, 2, -2, 3, 7, -7, 10, 1000, 65537, 1000000007, int_max, int_min, -int_max};
  std::vector<std::int32_t> dividends = {0, 1, -1, 2, 999, 1000, 1001, int_max, int_min, int_max - 1, int_min + 1};
  random_numbers random(12345);
  for (int i = 0; i < 200; ++i) dividends.push_back(static_cast<std::int32_t>(random.bits()));
  for (implementation simd : stackvm::simd::supported()) {
    for (std::int32_t k : divisors) {
      for (std::int32_t y : dividends) {
        std::int64_t q = std::int64_t{y} / k;
        std::string expected = q > int_max ? "ERROR" : std::to_string(q);
        std::string div = "NUM " + std::to_string(k) + " DIV", mod = "NUM " + std::to_string(k) + " MOD";
        EXPECT_EQ(run(div, y, simd), expected) << y << " DIV " << k << ", " << simd->name;
        EXPECT_EQ(run(mod, y, simd), std::to_string(std::int64_t{y} % k)) << y << " MOD " << k << ", " << simd->name;
      }
    }
  }
}

// Both ways of dividing without an integer division are exact when the
// error they carry, which grows with the dividend, still leaves the
// quotient's fraction below one: the dividends that test them hardest are
// the largest, above all those one short of a multiple. Every divisor to
// 2^16, and those around each power of two.
TEST(divisors, are_exact_for_every_magnitude) {
  const std::uint32_t top = 0x80000000u;  // the magnitude of INT32_MIN
  std::vector<std::uint32_t> divisors;
  for (std::uint32_t d = 1; d <= 65536; ++d) divisors.push_back(d);
  for (unsigned p = 17; p <= 31; ++p) {
    for (std::uint32_t d : {(1u << p) - 1, 1u << p, (1u << p) + 1, (1u << p) + (1u << (p - 1)) + 1}) {
      if (d <= top) divisors.push_back(d);
    }
  }
  random_numbers random(2024);
  for (int i = 0; i < 2000; ++i) divisors.push_back(static_cast<std::uint32_t>(random.between(1, top)));
  for (std::uint32_t d : divisors) {
    stackvm::reciprocal_divisor by(d);
    stackvm::hardware_divisor each{d};
    std::uint32_t last = top - top % d;  // the largest multiple up to top
    const std::uint32_t dividends[] = {0, 1, d - 1, d, top, top - 1, last, last - 1,
                                       static_cast<std::uint32_t>(random.between(0, top))};
    for (std::uint32_t a : dividends) {
      ASSERT_EQ(by.quotient(a), a / d) << a << " / " << d;
      ASSERT_EQ(by.remainder(a), a % d) << a << " % " << d;
      ASSERT_EQ(each.quotient(a), a / d) << a << " / " << d << " by lane";
      ASSERT_EQ(each.remainder(a), a % d) << a << " % " << d << " by lane";
    }
  }
}

// ADD and SUB are formed at 32 bits: they give what the wide forms give,
// near the limit, at the ends of the range and where they overflow 32 bits.
TEST(lane_rules, narrow_add_and_sub_match_the_wide_forms) {
  std::vector<std::int32_t> operands = {0, 1, -1, 2, 500000000, -500000000, 999999999, 1000000000, 1000000001,
                                        -999999999, -1000000000, -1000000001, 1147483647, -1147483648,
                                        int_max, int_max - 1, int_min, int_min + 1};
  random_numbers random(11);
  for (int i = 0; i < 200; ++i) operands.push_back(static_cast<std::int32_t>(random.bits()));
  for (std::int32_t y : operands) {
    for (std::int32_t x : operands) {
      std::uint8_t narrow = 0, wide = 0;
      ASSERT_EQ(stackvm::add(y, x, narrow), stackvm::limited(stackvm::wide_add(y, x), wide)) << y << " + " << x;
      ASSERT_EQ(narrow, wide) << y << " + " << x;
      narrow = wide = 0;
      ASSERT_EQ(stackvm::sub(y, x, narrow), stackvm::limited(stackvm::wide_sub(y, x), wide)) << y << " - " << x;
      ASSERT_EQ(narrow, wide) << y << " - " << x;
    }
  }
}

// Random programs over all the words, with operands at the limits and deep
// stacks, on full batches of values that are as often extreme: every
// implementation gives, lane by lane, the line that the reference executor
// writes for the same block read as text, and the baseline's result and
// failure.
TEST(implementations, agree_with_the_reference_executor_on_random_programs) {
  random_numbers random(7);
  for (int round = 0; round < 400; ++round) {
    stackvm::block b = random_program(random);
    std::vector<loaded> runs;
    for (implementation simd : stackvm::simd::supported()) runs.emplace_back(b, simd);
    // Mostly full batches, sometimes the short last one of a block.
    std::size_t width = runs[0].c.width();
    std::size_t count = random.one_in(4) ? 1 + random.below(width) : width;
    std::vector<std::int32_t> values(count);
    for (std::int32_t& v : values) v = extreme(random);
    for (loaded& p : runs) {
      std::copy(values.begin(), values.end(), p.m.inputs(p.c));
      stackvm::runprogram(p.c, p.m, count);
    }
    const std::string text = block_text(b, values);
    const reference_result expected = reference(text);
    ASSERT_EQ(expected.status, 0) << text;
    std::vector<std::string> lines;
    std::istringstream output(expected.output);
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), count + 1) << text;  // a line a value, and the empty one after the block
    const loaded& base = runs[0];
    for (std::size_t i = 0; i < count; ++i) {
      for (const loaded& p : runs) {
        ASSERT_EQ(p.line(i), lines[i]) << p.m.implementation->name << ", lane " << i << ": " << text;
        ASSERT_EQ(p.m.failures()[i], base.m.failures()[i]) << p.m.implementation->name << ", lane " << i;
        ASSERT_EQ(p.m.results(p.c)[i], base.m.results(base.c)[i]) << p.m.implementation->name << ", lane " << i;
      }
    }
  }
}

// The tiny blocks' executor, which runs a few values straight from the
// block, gives what the compiled batch gives, words that name nothing and
// underflows included.
TEST(tiny_blocks, run_as_the_batch_does) {
  random_numbers random(23);
  for (int round = 0; round < 20000; ++round) {
    stackvm::block b;
    const std::size_t words = random.below(stackvm::tiny_words + 1);
    for (std::size_t i = 0; i < words; ++i) {
      const auto op = random.one_in(12) ? stackvm::opcode::none
                                        : static_cast<stackvm::opcode>(random.below(stackvm::instructions.size()));
      b.program.push_back(op);
      if (op == stackvm::opcode::NUM) b.parametre.push_back(random.one_in(3) ? 0 : extreme(random));
    }
    const std::size_t count = 1 + random.below(stackvm::tiny_values);
    std::int32_t values[stackvm::tiny_values];
    for (std::size_t i = 0; i < count; ++i) values[i] = extreme(random);
    std::int32_t results[stackvm::tiny_values];
    std::uint8_t failed[stackvm::tiny_values];
    stackvm::run_tiny(b, values, count, results, failed);
    loaded batch(b, stackvm::simd::supported()[0]);
    std::copy(values, values + count, batch.m.inputs(batch.c));
    stackvm::runprogram(batch.c, batch.m, count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(failed[i] != 0, batch.m.failures()[i] != 0) << "round " << round << ", lane " << i;
      if (failed[i] == 0) {
        ASSERT_EQ(results[i], batch.m.results(batch.c)[i]) << "round " << round << ", lane " << i;
      }
    }
  }
}

TEST(instruction_table, names_every_opcode_once) {
  for (std::size_t i = 0; i < stackvm::instructions.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(stackvm::lookup(stackvm::instructions[i].word)), i);
  }
  for (const char* word : {"END", "num", "NUMX", "NU", ""}) EXPECT_EQ(stackvm::lookup(word), stackvm::opcode::none) << word;
}

}  // namespace
