// Writes one of the benchmark workloads to standard output, its blocks
// repeated SCALE times, and on standard error the number of input values
// and of instructions they execute. The same arguments always give the same
// bytes.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace {

// splitmix64: small, fast and the same everywhere.
std::uint64_t state = 0x5eed;
std::uint64_t next() {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// A uniform integer in [lo, hi].
long uniform(long lo, long hi) { return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

long total_values = 0;
long total_instructions = 0;

void block(const std::string& program, long count, long lo, long hi) {
  long words = 0;
  for (std::size_t i = 0; i < program.size(); ++i) {
    words += program[i] != ' ' && (i == 0 || program[i - 1] == ' ') && !std::isdigit(program[i]);
  }
  total_values += count;
  total_instructions += count * words;
  std::printf("%s END\n%ld\n", program.c_str(), count);
  for (long i = 0; i < count; ++i) std::printf("%ld\n", uniform(lo, hi));
}

void values() {
  for (int b = 0; b < 10; ++b) block("DUP MUL NUM 7 ADD NUM 1000 MOD INV NUM 3 SWP SUB", 1'000'000, -30000, 30000);
}

void longprog() {
  const char* const groups[] = {"NUM %ld ADD", "NUM %ld SUB", "DUP POP", "NUM %ld SWP POP", "INV", "NUM %ld MOD"};
  for (int b = 0; b < 20; ++b) {
    std::string program;
    for (int words = 0; words < 5000;) {
      const char* g = groups[uniform(0, 5)];
      char text[32];
      std::snprintf(text, sizeof text, g, uniform(1, 9));
      program += program.empty() ? "" : " ";
      program += text;
      for (const char* c = text; *c != '\0'; ++c) words += c == text || c[-1] == ' ';
    }
    block(program, 2000, -1000, 1000);
  }
}

void blocks() {
  const char* const programs[] = {"NUM 1 ADD", "DUP MUL", "INV", "NUM 3 DIV", "", "SWP"};
  for (int b = 0; b < 400'000; ++b) block(programs[uniform(0, 5)], 2, -1000, 1000);
}

void errors() {
  block("DUP MUL DUP MUL", 1'000'000, 0, 100000);
  block("NUM 0 DIV", 1'000'000, -30000, 30000);
  block("DUP", 1'000'000, -30000, 30000);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argc >= 2 ? argv[1] : "";
  long scale = argc >= 3 ? std::atol(argv[2]) : 1;
  void (*workload)() = name == "values"     ? values
                       : name == "longprog" ? longprog
                       : name == "blocks"   ? blocks
                       : name == "errors"   ? errors
                                            : nullptr;
  if (workload == nullptr || scale < 1) {
    std::fprintf(stderr, "usage: workload values|longprog|blocks|errors [SCALE]\n");
    return 2;
  }
  for (long i = 0; i < scale; ++i) workload();
  std::printf("QUIT\n");
  std::fprintf(stderr, "%ld %ld\n", total_values, total_instructions);
  return 0;
}
