// Micro-benchmarks of the three costs per value: parsing an integer,
// formatting a result line, and executing instructions across a batch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>


#include "simd/decimal.h"
#include "simd/implementation.h"
#include "machine.h"
#include "output.h"
#include "pipeline/skims.h"
#include "reader.h"

namespace {

// Values as the workloads write them: one per line, in -30000..30000.
std::string value_lines(int count) {
  std::string text;
  std::uint32_t x = 1;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    text += std::to_string(static_cast<int>(x % 60001) - 30000) + "\n";
  }
  return text;
}

void parse_integer(benchmark::State& state) {
  const int count = 100000;
  const std::string text = value_lines(count);
  for (auto _ : state) {
    stackvm::memory_source in(text);
    stackvm::scanner sc(in, stackvm::scanner::default_capacity, [] {});
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
      std::int32_t v = 0;
      if (!sc.buffered_integer(v)) v = sc.integer();
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(parse_integer);

// The workers' parse of a run of values into a batch, as the executor takes
// them, with the best parser the CPU has.
void parse_integers(benchmark::State& state) {
  const int count = 100000;
  const std::string text = value_lines(count);
  std::vector<std::int32_t> out(256);
  for (auto _ : state) {
    stackvm::scanner sc(text);
    for (int left = count; left > 0;) {
      std::size_t batch = std::min(out.size(), static_cast<std::size_t>(left));
      std::size_t parsed = 0;
      sc.buffered_integers(out.data(), batch, parsed);
      while (parsed < batch) out[parsed++] = sc.integer();
      left -= static_cast<int>(batch);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(parse_integers);

// The input stage's pass over values, in bytes per second, in place or
// copying what it passes over, as it does with input read through a pipe.
void skim_values(benchmark::State& state, const stackvm::simd::implementation& v, const std::string& text, int count, bool copying) {
  std::string copy(copying ? text.size() : 0, '\0');
  for (auto _ : state) {
    stackvm::scanner sc(text, v);
    std::string_view run;
    std::size_t k = copying ? stackvm::skim_integers(sc, v, count, run, copy.data(), copy.size())
                            : stackvm::skim_integers(sc, v, count, run);
    benchmark::DoNotOptimize(k);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Values of 1 to 10 digits, evenly many of each length, either sign.
std::string mixed_lines(int count) {
  std::string text;
  std::uint64_t x = 1;
  for (int i = 0; i < count; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    std::int64_t bound = 1;
    for (int d = 0; d < i % 10 + 1; ++d) bound *= 10;
    std::int64_t v = static_cast<std::int64_t>((x >> 20) % static_cast<std::uint64_t>(bound < 2147483647 ? bound : 2147483647));
    text += std::to_string((x >> 63) ? -v : v) + "\n";
  }
  return text;
}

// The run parser alone, as the scanner calls it on a full buffer, in runs
// of one batch's width. Reports the time per integer.
void run_parser(benchmark::State& state, const stackvm::simd::implementation& v, const std::string& text,
                  int count) {
  const stackvm::parse_fn parse = v.parse;
  std::vector<std::int32_t> out(stackvm::max_width);
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::size_t taken = 0;
    for (;;) {
      stackvm::parsed r = parse(p, end, out.data(), out.size());
      taken += r.count;
      p = r.pos;
      if (r.count < out.size()) break;
    }
    benchmark::DoNotOptimize(taken);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The line formatter alone, a batch of lines at a time, one in 64 failed.
// Reports the time per line.
void line_formatter(benchmark::State& state, const stackvm::simd::implementation& v, bool wide) {
  const stackvm::format_fn format = v.format;
  const std::size_t n = stackvm::max_width;
  std::vector<std::int32_t> values(n);
  std::vector<std::uint8_t> failed(n);
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    values[i] = wide ? static_cast<std::int32_t>(x) : static_cast<std::int32_t>(x % 60001) - 30000;
    failed[i] = (x >> 8) % 64 == 0;
  }
  std::vector<char> out(n * stackvm::max_line);
  for (auto _ : state) {
    char* end = format(values.data(), failed.data(), n, out.data());
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

const int values_per_run = 100000;

// One of each benchmark per implementation the CPU runs.
const bool registered = [] {
  static const std::string values = value_lines(values_per_run);
  static const std::string mixed = mixed_lines(values_per_run);
  for (const stackvm::simd::implementation* each : stackvm::simd::supported()) {
    const stackvm::simd::implementation& v = *each;
    std::string name(v.name);
    benchmark::RegisterBenchmark(("run_parser/values/" + name).c_str(),
                                 [&v](benchmark::State& s) { run_parser(s, v, values, values_per_run); });
    benchmark::RegisterBenchmark(("run_parser/mixed/" + name).c_str(),
                                 [&v](benchmark::State& s) { run_parser(s, v, mixed, values_per_run); });
    benchmark::RegisterBenchmark(("line_formatter/values/" + name).c_str(),
                                 [&v](benchmark::State& s) { line_formatter(s, v, false); });
    benchmark::RegisterBenchmark(("line_formatter/wide/" + name).c_str(),
                                 [&v](benchmark::State& s) { line_formatter(s, v, true); });
    benchmark::RegisterBenchmark(("skim_values/in_place/" + name).c_str(),
                                 [&v](benchmark::State& s) { skim_values(s, v, values, values_per_run, false); });
    benchmark::RegisterBenchmark(("skim_values/copying/" + name).c_str(),
                                 [&v](benchmark::State& s) { skim_values(s, v, values, values_per_run, true); });
  }
  return true;
}();

class null_sink final : public stackvm::sink {
 public:
  void write(const char* bytes, std::size_t size) override { benchmark::DoNotOptimize(bytes + size); }
};

void format_line(benchmark::State& state) {
  null_sink out;
  stackvm::writer w(out);
  std::int32_t v = -30000;
  for (auto _ : state) {
    w.number(v);
    v = v == 30000 ? -30000 : v + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(format_line);

// A program of about 5000 words drawn from the longprog workload's groups.
stackvm::block long_program() {
  const char* const groups[] = {"NUM 3 ADD", "NUM 4 SUB", "DUP POP", "NUM 5 SWP POP", "INV", "NUM 7 MOD"};
  stackvm::block b;
  std::uint32_t x = 7;
  while (b.program.size() < 5000) {
    x = x * 1103515245u + 12345u;
    std::string group = groups[(x >> 16) % 6];
    for (std::size_t at = 0; at < group.size();) {
      std::size_t space = group.find(' ', at);
      std::string word = group.substr(at, space == std::string::npos ? std::string::npos : space - at);
      at = space == std::string::npos ? group.size() : space + 1;
      if (word[0] >= '0' && word[0] <= '9') {
        b.parametre.push_back(std::stoi(word));
      } else {
        b.program.push_back(stackvm::lookup(word));
      }
    }
  }
  return b;
}

// Reports the time per executed instruction per value, for the lane loops
// of one implementation.
void execute_batch(benchmark::State& state, const stackvm::simd::implementation& simd) {
  const stackvm::block b = long_program();
  stackvm::compiled c;
  stackvm::compile(b, c);
  stackvm::machine m;
  m.implementation = &simd;
  const std::size_t lanes = c.width();
  for (auto _ : state) {
    std::int32_t* in = m.inputs(c);
    for (std::size_t i = 0; i < lanes; ++i) in[i] = static_cast<std::int32_t>(i) - 128;
    stackvm::runprogram(c, m, lanes);
    benchmark::DoNotOptimize(m.results(c)[0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lanes * b.program.size()));
}
const bool registered_execute = [] {
  for (const stackvm::simd::implementation* simd : stackvm::simd::supported()) {
    benchmark::RegisterBenchmark(("execute_batch/" + std::string(simd->name)).c_str(),
                                 [simd](benchmark::State& s) { execute_batch(s, *simd); });
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
