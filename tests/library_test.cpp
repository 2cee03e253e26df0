// The library's C interface: runs against the reference executor and the
// tracer, every outcome and its reason, compile errors and warnings, many
// programs at any number of jobs, every SIMD implementation, and many
// threads on one program.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/program.h"
#include "library/runner.h"
#include "programs.h"
#include "random.h"
#include "reference.h"
#include "stackvm.h"
#include "tracer.h"

namespace {

constexpr std::int32_t int_max = 2147483647;
constexpr std::int32_t int_min = -int_max - 1;

struct program_deleter {
  void operator()(svm_program* p) const { svm_free(p); }
};
using program_ptr = std::unique_ptr<svm_program, program_deleter>;

program_ptr compiled(const std::string& text) {
  svm_error err{};
  program_ptr p(svm_compile(text.data(), text.size(), &err));
  EXPECT_NE(p, nullptr) << text << ": " << err.message;
  return p;
}

// b's program as text: its words, each NUM with its operand.
std::string program_text(const stackvm::block& b) {
  std::string text;
  std::size_t a = 0;
  for (const stackvm::opcode op : b.program) {
    text += std::string(stackvm::instructions[static_cast<std::size_t>(op)].word) + " ";
    if (op == stackvm::opcode::NUM) text += std::to_string(b.parametre[a++]) + " ";
  }
  return text;
}

struct ran {
  std::vector<std::int32_t> results;
  std::vector<std::uint8_t> outcomes;
};

ran run(const svm_program* p, const std::vector<std::int32_t>& values) {
  ran r{std::vector<std::int32_t>(values.size(), -1), std::vector<std::uint8_t>(values.size(), 0xee)};
  EXPECT_EQ(svm_run(p, values.data(), values.size(), r.results.data(), r.outcomes.data()), SVM_ERROR_NONE);
  return r;
}

// A table of programs over values at the edges, each run as a whole array
// (the vector loops) and in place: the results and failures are the
// reference executor's lines for the same block.
TEST(library, runs_as_the_reference_executor_does) {
  const char* programs[] = {
      "",
      "DUP MUL NUM 2 ADD",
      "INV",
      "NUM -1 DIV",
      "NUM 3 MOD",
      "DUP DIV",
      "NUM 7 SWP SUB",
      "DUP DUP MUL MUL",
      "POP",
      "DUP",
      "NUM 1000000000 ADD",
      "NUM 0 SWP MOD",
      "DUP NUM 2 DIV SUB INV NUM 5 MUL",
  };
  std::vector<std::int32_t> values;
  random_numbers random(21);
  for (int i = 0; i < 100; ++i) values.push_back(extreme(random));
  for (const char* text : programs) {
    program_ptr p = compiled(text);
    std::string block = std::string(text) + " END " + std::to_string(values.size());
    for (std::int32_t v : values) block += " " + std::to_string(v);
    const reference_result expected = reference(block + " QUIT\n");
    std::istringstream lines(expected.output);
    const ran r = run(p.get(), values);
    std::vector<std::int32_t> in_place = values;
    std::vector<std::uint8_t> outcomes(values.size());
    ASSERT_EQ(svm_run(p.get(), in_place.data(), in_place.size(), in_place.data(), outcomes.data()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string line;
      std::getline(lines, line);
      const std::string got = r.outcomes[i] == SVM_OK ? std::to_string(r.results[i]) : "ERROR";
      ASSERT_EQ(got, line) << text << " on " << values[i];
      if (r.outcomes[i] != SVM_OK) {
        ASSERT_EQ(r.results[i], 0) << text << " on " << values[i];
      }
      ASSERT_EQ(in_place[i], r.results[i]) << text << " on " << values[i] << ", in place";
      ASSERT_EQ(outcomes[i], r.outcomes[i]) << text << " on " << values[i] << ", in place";
    }
  }
}

// Every outcome, the first failure of a run where it meets several, and the
// reason explain gives, for one value alone and among a batch's lanes.
TEST(library, tells_every_outcome_and_its_reason) {
  struct outcome_case {
    const char* program;
    std::int32_t value;
    int outcome;
    const char* reason;
  };
  const outcome_case cases[] = {
      {"", 7, SVM_OK, ""},
      {"DUP MUL", 3, SVM_OK, ""},
      {"POP POP", 1, SVM_TOO_FEW, "POP (word 2) needs 1, the stack holds 0"},
      {"ADD", 1, SVM_TOO_FEW, "ADD (word 1) needs 2, the stack holds 1"},
      {"DUP MUL", 40000, SVM_MAGNITUDE, "MUL (word 2) gives 1600000000, beyond the magnitude limit 1000000000"},
      {"NUM -1000000000 SUB", 1, SVM_MAGNITUDE, "SUB (word 2) gives 1000000001, beyond the magnitude limit 1000000000"},
      {"NUM 0 DIV", 5, SVM_DIVIDE_BY_ZERO, "DIV (word 2) divides by zero"},
      {"NUM 0 SWP MOD", 0, SVM_DIVIDE_BY_ZERO, "MOD (word 3) divides by zero"},
      {"INV", int_min, SVM_BEYOND_32_BITS, "INV (word 1) gives 2147483648, beyond 32 bits"},
      {"NUM -1 DIV", int_min, SVM_BEYOND_32_BITS, "DIV (word 2) gives 2147483648, beyond 32 bits"},
      {"DUP", 3, SVM_LEAVES, "the program leaves 2 values, not 1"},
      {"POP", 3, SVM_LEAVES, "the program leaves 0 values, not 1"},
      // A run fails at its first failure, before the one every run meets.
      {"DUP MUL POP POP", 40000, SVM_MAGNITUDE, "MUL (word 2) gives 1600000000, beyond the magnitude limit 1000000000"},
      {"DUP MUL POP POP", 3, SVM_TOO_FEW, "POP (word 4) needs 1, the stack holds 0"},
      {"INV DUP NUM 0 DIV", int_min, SVM_BEYOND_32_BITS, "INV (word 1) gives 2147483648, beyond 32 bits"},
      {"INV DUP NUM 0 DIV", 4, SVM_DIVIDE_BY_ZERO, "DIV (word 4) divides by zero"},
      // And where a failed lane goes on to fail otherwise.
      {"DUP MUL DUP SUB DUP DIV", 40000, SVM_MAGNITUDE,
       "MUL (word 2) gives 1600000000, beyond the magnitude limit 1000000000"},
      {"DUP DIV INV NUM 1 SUB", 0, SVM_DIVIDE_BY_ZERO, "DIV (word 2) divides by zero"},
      {"NUM 3 FOO DIV", 7, SVM_OK, ""},
  };
  for (const outcome_case& c : cases) {
    program_ptr p = compiled(c.program);
    for (std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{40}, std::size_t{1000}}) {
      const ran r = run(p.get(), std::vector<std::int32_t>(n, c.value));
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(r.outcomes[i], c.outcome) << c.program << " on " << c.value << ", " << n << " values";
      }
    }
    char reason[128];
    const std::size_t length = svm_explain(p.get(), c.value, reason, sizeof reason);
    EXPECT_EQ(std::string(reason), c.reason) << c.program << " on " << c.value;
    EXPECT_EQ(length, std::string(c.reason).size());
    // Cut to the buffer, as snprintf does, with the whole length returned.
    char small[8];
    EXPECT_EQ(svm_explain(p.get(), c.value, small, sizeof small), length);
    EXPECT_EQ(std::string(small), std::string(c.reason).substr(0, 7));
  }
}

TEST(library, reports_malformed_text_with_its_offset) {
  struct error_case {
    std::string text;
    const char* message;
    std::size_t offset;
  };
  const error_case cases[] = {
      {"NUM", "expected an integer, found end of input", 3},
      {"DUP NUM \n", "expected an integer, found end of input", 9},
      {"NUM x", "expected an integer, found 'x'", 4},
      {"DUP NUM\n  2147483648 ADD", "expected an integer from -2147483648 to 2147483647, found '2147483648'", 10},
      {"NUM -", "expected an integer, found '-'", 4},
      {"NUM +-1 ADD", "expected an integer, found '+-1'", 4},
      {"DUP END ADD", "expected the end of the program, found 'ADD'", 8},
      {"END\n\nEND", "expected the end of the program, found 'END'", 5},
      {"END " + std::string(40, 'x'), "expected the end of the program, found 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'", 4},
      {std::string("NUM \x01", 5), "expected an integer, found '\\x01'", 4},
  };
  for (const error_case& c : cases) {
    svm_error err{};
    EXPECT_EQ(svm_compile(c.text.data(), c.text.size(), &err), nullptr) << c.text;
    EXPECT_EQ(err.code, SVM_ERROR_SYNTAX) << c.text;
    EXPECT_STREQ(err.message, c.message) << c.text;
    EXPECT_EQ(err.offset, c.offset) << c.text;
  }
  // Well-formed: END optional, blanks after it, NUL bytes within a word,
  // and an operand glued to the next word.
  for (const std::string& text : {std::string(), std::string("END"), std::string(" DUP END \n\t"),
                                  std::string("NUM 5ADD"), std::string("A\0B", 3)}) {
    svm_error err{};
    program_ptr p(svm_compile(text.data(), text.size(), &err));
    EXPECT_NE(p, nullptr) << text << ": " << err.message;
    EXPECT_EQ(err.code, SVM_ERROR_NONE);
  }
  svm_error err{};
  EXPECT_EQ(svm_compile(nullptr, 3, &err), nullptr);
  EXPECT_EQ(err.code, SVM_ERROR_ARGUMENT);
}

TEST(library, keeps_words_that_name_nothing_as_warnings) {
  program_ptr p = compiled("NUM 1 FOO ADD\nadd\n END");
  ASSERT_EQ(svm_warning_count(p.get()), 2u);
  EXPECT_EQ(svm_word_count(p.get()), 4u);  // an operand is no word
  std::size_t offset = 0;
  EXPECT_STREQ(svm_warning(p.get(), 0, &offset), "word 2 'FOO' names no instruction and does nothing");
  EXPECT_EQ(offset, 6u);
  EXPECT_STREQ(svm_warning(p.get(), 1, &offset), "word 4 'add' names no instruction and does nothing");
  EXPECT_EQ(offset, 14u);
  EXPECT_EQ(svm_warning(p.get(), 2, &offset), nullptr);
  // A word that names nothing does nothing: NUM 1 ADD on 4 is 5.
  EXPECT_EQ(run(p.get(), {4}).results[0], 5);

  // The word that ends the text, with no blank after it, where the first
  // word of the warnings stands.
  const struct {
    std::string text;
    std::size_t offset;
  } last_words[] = {
      {"FOO", 0}, {"DUP FOO", 4}, {"DUP FOO ", 4}, {std::string("X\0Y", 3), 0}, {std::string(100000, 'X'), 0},
  };
  for (const auto& c : last_words) {
    program_ptr q = compiled(c.text);
    ASSERT_EQ(svm_warning_count(q.get()), 1u) << c.text.substr(0, 10);
    svm_warning(q.get(), 0, &offset);
    EXPECT_EQ(offset, c.offset) << c.text.substr(0, 10);
  }
}

// Random programs, each as text, at 1, 2 and 8 jobs and one per CPU: the
// same arrays, each row what svm_run gives for its program.
TEST(library, runs_many_programs_alike_at_any_number_of_jobs) {
  random_numbers random(5);
  std::vector<program_ptr> owned;
  std::vector<const svm_program*> programs;
  for (int k = 0; k < 300; ++k) {
    stackvm::block b = random_program(random);
    owned.push_back(compiled(program_text(b)));
    programs.push_back(owned.back().get());
  }
  std::vector<std::int32_t> values(100);
  for (std::int32_t& v : values) v = extreme(random);
  const std::size_t cells = programs.size() * values.size();
  std::vector<std::int32_t> one_results(cells);
  std::vector<std::uint8_t> one_outcomes(cells);
  for (std::size_t k = 0; k < programs.size(); ++k) {
    ASSERT_EQ(svm_run(programs[k], values.data(), values.size(), &one_results[k * values.size()],
                      &one_outcomes[k * values.size()]),
              0);
  }
  for (unsigned jobs : {1u, 2u, 8u, 0u}) {
    std::vector<std::int32_t> results(cells, -1);
    std::vector<std::uint8_t> outcomes(cells, 0xee);
    ASSERT_EQ(svm_run_many(programs.data(), programs.size(), values.data(), values.size(), results.data(),
                           outcomes.data(), jobs),
              0);
    EXPECT_EQ(results, one_results) << jobs << " jobs";
    EXPECT_EQ(outcomes, one_outcomes) << jobs << " jobs";
  }
  EXPECT_EQ(svm_run_many(nullptr, 0, nullptr, 0, nullptr, nullptr, 1), 0);
  EXPECT_EQ(svm_run_many(programs.data(), 1, nullptr, 5, nullptr, nullptr, 1), SVM_ERROR_ARGUMENT);
}

// Every implementation this CPU runs gives, value by value, the result and
// the outcome of the tracer's walk, on random programs and counts that
// take the lane-by-lane loop, whole vectors and several batches.
TEST(library, every_implementation_gives_the_tracers_outcomes) {
  random_numbers random(11);
  std::vector<std::int32_t> stack;
  for (int round = 0; round < 300; ++round) {
    stackvm::library::program p;
    stackvm::library::syntax_error error;
    ASSERT_TRUE(stackvm::library::compile_text(program_text(random_program(random)), p, error)) << error.message;
    const std::size_t n = random.pick({std::size_t{1}, std::size_t{15}, std::size_t{64}, std::size_t{700}});
    std::vector<std::int32_t> values(n);
    for (std::int32_t& v : values) v = extreme(random);
    for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
      stackvm::library::runner r(*simd);
      std::vector<std::int32_t> results(n);
      std::vector<std::uint8_t> outcomes(n);
      r.run(p, values.data(), n, results.data(), outcomes.data());
      for (std::size_t i = 0; i < n; ++i) {
        const stackvm::traced t = stackvm::trace(p.b, values[i], stack);
        ASSERT_EQ(outcomes[i], static_cast<std::uint8_t>(t.why)) << simd->name << ", round " << round << ", value " << values[i];
        ASSERT_EQ(results[i], t.failed() ? 0 : t.value) << simd->name << ", round " << round;
      }
    }
  }
}

// One program, run by many threads at once, gives each what it gives one.
TEST(library, many_threads_run_one_program) {
  program_ptr p = compiled("DUP DUP MUL SWP NUM 3 MOD ADD NUM 1000 DIV INV");
  std::vector<std::int32_t> values(5000);
  random_numbers random(3);
  for (std::int32_t& v : values) v = extreme(random);
  const ran alone = run(p.get(), values);
  std::vector<ran> each(8);
  {
    std::vector<std::jthread> threads;
    for (ran& r : each) threads.emplace_back([&] { r = run(p.get(), values); });
  }
  for (const ran& r : each) {
    EXPECT_EQ(r.results, alone.results);
    EXPECT_EQ(r.outcomes, alone.outcomes);
  }
}

}  // namespace
