// A program of one's own against an installed libstackvm, through the
// header-only C++ interface: a program run over a vector, the reason of a
// failed run, errors as exceptions, warnings, and many programs at once.
// Prints each check that fails and exits 1 after them.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <stackvm.hpp>
#include <string>
#include <vector>

#ifndef STACKVM_EXPECTED_VERSION
#error "build with -DSTACKVM_EXPECTED_VERSION=\"MAJOR.MINOR.PATCH\", the version installed"
#endif

namespace {

int failures = 0;

// Reports and counts a failure without throwing, so the later checks still run.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << "FAIL: " << what << '\n';
    ++failures;
  }
}

// The outcome enum does not convert to a number by itself, while the library writes its outcomes
// as plain bytes.
std::uint8_t code(stackvm::outcome o) { return static_cast<std::uint8_t>(o); }

}  // namespace

int main() {
  check(stackvm::version() == STACKVM_EXPECTED_VERSION, "stackvm::version() is the version installed");

  const std::vector<std::int32_t> values{1, 10, 0, -3, 70000};
  const std::vector<std::int32_t> square_results{3, 102, 2, 11, 0};
  const std::vector<std::uint8_t> square_outcomes{0, 0, 0, 0, code(stackvm::outcome::magnitude)};
  // 3 divided by each value, cut toward zero; the third 0 stands for the failed 3 / 0, as its
  // outcome shows.
  const std::vector<std::int32_t> divide_results{3, 0, 0, -1, 0};
  const std::vector<std::uint8_t> divide_outcomes{0, 0, code(stackvm::outcome::divide_by_zero), 0, 0};

  // Everything that compiles or runs a program stays inside, so an unexpected exception becomes a
  // reported failure and not a call to terminate.
  try {
    const stackvm::program square("DUP MUL NUM 2 ADD");
    // The caller provides the space: run fills these vectors and does not grow them, so they need
    // one element per value.
    std::vector<std::int32_t> results(values.size());
    std::vector<std::uint8_t> outcomes(values.size());
    square.run(values, results, outcomes);
    check(results == square_results && outcomes == square_outcomes, "run gives x*x + 2 and its outcomes");
    const auto reason = square.explain(70000);
    // reason is tested before it is used, because explain gives nothing for a run that succeeds,
    // as the next check shows.
    check(reason && reason->find("MUL") != std::string::npos, "explain names MUL for 70000");
    check(!square.explain(1), "explain gives nothing for 1");

    // Stays false if run returns normally, so a missing exception fails the check.
    bool refused = false;
    try {
      std::vector<std::int32_t> short_results(values.size() - 1);
      square.run(values, short_results, outcomes);
    } catch (const std::length_error&) {
      refused = true;
    }
    check(refused, "run refuses results shorter than the values");

    // Starts at a value other than the expected 4, so a constructor that does not throw is caught
    // by the check as well.
    std::size_t offset = 0;
    try {
      stackvm::program bad("NUM x");
    } catch (const stackvm::compile_error& e) {
      offset = e.offset();
    }
    check(offset == 4, "NUM x throws compile_error at byte 4");

    // An unknown word is no syntax error: the program compiles and the word is only warned about.
    const stackvm::program unknown("DUP FOO ADD");
    const auto warnings = unknown.warnings();
    // The size is tested first, so warnings[0] is not touched when there are none.
    check(warnings.size() == 1 && warnings[0].offset == 4 && warnings[0].text.find("FOO") != std::string::npos,
          "DUP FOO ADD warns of FOO at byte 4");

    std::vector<stackvm::program> programs;
    programs.emplace_back("DUP MUL NUM 2 ADD");
    programs.emplace_back("NUM 3 SWP DIV");
    std::vector<std::int32_t> many_results(2 * values.size());
    std::vector<std::uint8_t> many_outcomes(2 * values.size());
    stackvm::run_many(programs, values, many_results, many_outcomes, 2);
    // Signed, as iterator arithmetic is. It is 5 here: elements 0 to 4 belong to the first
    // program, 5 to 9 to the second.
    const auto half = static_cast<std::ptrdiff_t>(values.size());
    check(std::vector<std::int32_t>(many_results.begin(), many_results.begin() + half) == square_results &&
              std::vector<std::uint8_t>(many_outcomes.begin(), many_outcomes.begin() + half) == square_outcomes,
          "run_many's first row is x*x + 2");
    check(std::vector<std::int32_t>(many_results.begin() + half, many_results.end()) == divide_results &&
              std::vector<std::uint8_t>(many_outcomes.begin() + half, many_outcomes.end()) == divide_outcomes,
          "run_many's second row is 3 / x");
  } catch (const std::exception& e) {
    // Also reached when one of the valid programs above fails to compile; the checks after that
    // point are then not run.
    std::cerr << "FAIL: unexpected exception: " << e.what() << '\n';
    return 1;
  }

  if (failures == 0) std::cout << "ok: C++ interface of libstackvm " << stackvm::version() << '\n';
  return failures == 0 ? 0 : 1;
}
