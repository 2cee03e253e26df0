// The library on a workload of many programs over the same values, such as
// population or wide: each block's program is compiled through the C++
// interface, the first block's values are taken for all, and
// svm_run_many runs every program over them at each number of jobs.
//
//   library FILE [ROUNDS [JOBS...]]
//
// Prints compile time per program by length, the cost of one run call on
// 1, 64 and 5,000 values, and for each JOBS (0: one per CPU) the median
// time of run_many into buffers already written once (warm) and into
// fresh ones, in ns per instruction-value (program words times values).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "stackvm.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct workload {
  std::vector<std::string> texts;
  std::vector<std::int32_t> values;
};

// The programs' texts, up to each END, and the first block's values.
workload read_workload(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream words(all);
  workload w;
  std::string word, text;
  while (words >> word && word != "QUIT") {
    if (word != "END") {
      text += word + ' ';
      continue;
    }
    long count = 0;
    words >> count;
    for (long i = 0; i < count; ++i) {
      long v = 0;
      words >> v;
      if (w.texts.empty()) w.values.push_back(static_cast<std::int32_t>(v));
    }
    w.texts.push_back(text);
    text.clear();
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: library FILE [ROUNDS [JOBS...]]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<unsigned> jobs;
  for (int i = 3; i < argc; ++i) jobs.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (jobs.empty()) jobs = {1, 2, 4, 8, 0};

  const workload w = read_workload(argv[1]);
  std::vector<stackvm::program> programs;
  programs.reserve(w.texts.size());
  // Compile time by program length, in words.
  const std::size_t bounds[] = {10, 20, 40, 100, 200, static_cast<std::size_t>(-1)};
  std::vector<double> spent(std::size(bounds)), compiled(std::size(bounds));
  std::size_t words = 0;
  for (const std::string& text : w.texts) {
    const auto start = clock_type::now();
    programs.emplace_back(text);
    const double t = seconds_since(start);
    const std::size_t n = programs.back().words();
    words += n;
    const auto at = static_cast<std::size_t>(std::lower_bound(std::begin(bounds), std::end(bounds), n) - std::begin(bounds));
    spent[at] += t;
    compiled[at] += 1;
  }
  const std::size_t n = w.values.size();
  const double instruction_values = static_cast<double>(words) * static_cast<double>(n);
  std::printf("%zu programs, %zu words, %zu values each: %.3g instruction-values\n", programs.size(), words, n,
              instruction_values);
  std::printf("compile, by length:");
  for (std::size_t i = 0; i < std::size(bounds); ++i) {
    if (compiled[i] == 0) continue;
    std::printf("  <=%zu words: %.0f ns", bounds[i], spent[i] / compiled[i] * 1e9);
  }
  std::printf("\n");

  // One call's cost for each number of values, on the workload's first few
  // programs in turn, which stay in cache as a caller's would.
  const std::size_t few = std::min<std::size_t>(programs.size(), 16);
  std::printf("run call:");
  for (const std::size_t count : {std::size_t{1}, std::size_t{64}, std::size_t{5000}}) {
    std::vector<std::int32_t> values(count), results(count);
    std::vector<std::uint8_t> outcomes(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = w.values[i % n];
    const std::size_t calls = std::max<std::size_t>(1, 2000000 / (count + 16));
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      const auto start = clock_type::now();
      for (std::size_t c = 0; c < calls; ++c) programs[c % few].run(values, results, outcomes);
      times.push_back(seconds_since(start) / static_cast<double>(calls));
    }
    std::printf("  %zu values: %.0f ns", count, median(times) * 1e9);
  }
  std::printf("\n");

  const std::size_t cells = programs.size() * n;
  std::vector<std::int32_t> results(cells);
  std::vector<std::uint8_t> outcomes(cells);
  std::printf("run_many:\n  jobs  warm s  ns/instr-value  fresh s  ns/instr-value\n");
  for (const unsigned j : jobs) {
    std::vector<double> warm, fresh;
    for (int r = 0; r < rounds; ++r) {
      auto start = clock_type::now();
      stackvm::run_many(programs, w.values, results, outcomes, j);
      warm.push_back(seconds_since(start));
      start = clock_type::now();
      std::vector<std::int32_t> new_results(cells);
      std::vector<std::uint8_t> new_outcomes(cells);
      stackvm::run_many(programs, w.values, new_results, new_outcomes, j);
      fresh.push_back(seconds_since(start));
    }
    std::printf("  %4u  %6.4f  %14.3f  %7.4f  %14.3f\n", j, median(warm), median(warm) / instruction_values * 1e9,
                median(fresh), median(fresh) / instruction_values * 1e9);
  }
  return 0;
}
