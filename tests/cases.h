// Whole-stream cases: an input and exactly what stackvm must answer.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct stream_case {
  stream_case(std::string n, std::string in, std::string out, int st = 0, std::string diag = {})
      : name(std::move(n)), input(std::move(in)), output(std::move(out)), status(st), diagnostic(std::move(diag)) {}

  std::string name;  // a test name: letters, digits and underscores
  std::string input;
  std::string output;
  int status;
  std::string diagnostic;  // all of standard error
};

std::vector<stream_case> stream_cases();

// Test reports name a case rather than dump its bytes.
inline void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }
