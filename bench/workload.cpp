// Writes one of the benchmark workloads to standard output, its blocks
// repeated SCALE times, and on standard error one line:
//
//   VALUES INSTRUCTION_VALUES PROGRAM_INSTRUCTIONS BLOCKS
//
// the input values; the instructions they execute, each program's
// instructions times its values; the instructions of all programs, NUM
// counted once and its operand not at all; and the blocks. The same
// arguments always give the same bytes.
//
// population, wide and tiny are random programs drawn from all ten
// instructions; NAME-programs writes the same programs with no values, so
// that the cost of reading and compiling a program can be told apart from
// that of running it.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }

  // A uniform integer in [lo, hi].
  long uniform(long lo, long hi) { return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

  // True with probability p.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1p-53 < p; }

 private:
  std::uint64_t state_;
};

Random random_old(0x5eed);
long uniform(long lo, long hi) { return random_old.uniform(lo, hi); }

long total_values = 0;
long total_instructions = 0;
long total_program_instructions = 0;
long total_blocks = 0;

void block(const std::string& program, long count, long lo, long hi) {
  long words = 0;
  for (std::size_t i = 0; i < program.size(); ++i) {
    words += program[i] != ' ' && (i == 0 || program[i - 1] == ' ') && !std::isdigit(program[i]);
  }
  total_values += count;
  total_instructions += count * words;
  total_program_instructions += words;
  ++total_blocks;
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

// The random shapes.

struct Instruction {
  const char* word;
  int needs;   // values it takes from the stack
  int change;  // what it does to the depth
};

constexpr Instruction kInstructions[] = {
    {"NUM", 0, +1}, {"POP", 1, -1}, {"INV", 1, 0},  {"DUP", 1, +1}, {"SWP", 2, 0},
    {"ADD", 2, -1}, {"SUB", 2, -1}, {"MUL", 2, -1}, {"DIV", 2, -1}, {"MOD", 2, -1},
};
constexpr std::size_t kKinds = std::size(kInstructions);
constexpr std::size_t kNum = 0;

// How often each instruction is drawn among those that may be, in the order
// above. Pushes and pops are weighted so that a program wanders over a few
// levels of depth instead of climbing. In a long program the values soon
// shrink to a few small ones, of which zero is one, so its divisions are
// fewer or hardly a run would get through.
using Weights = std::array<int, kKinds>;
constexpr Weights kShortWeights{4, 1, 2, 3, 2, 3, 3, 2, 2, 2};
constexpr Weights kLongWeights{8, 2, 4, 6, 4, 6, 6, 4, 1, 1};

struct Shape {
  long programs;
  long shortest, longest;  // instructions of a program
  bool distinct;           // whether a program may not come twice
  long shared;             // values every block runs on; 0 if each has its own
  long fewest, most;       // values of a block's own
  long value_bound;        // values lie in [-value_bound, value_bound]
  long operand_bound;      // NUM operands in [-operand_bound, -1] or [1, operand_bound]
  double steered;          // share of programs led to end with one value
  double stray;            // chance of an instruction drawn whatever the depth
  Weights weights;
};

// Operands are small, so that the magnitude limit fails some runs and not
// most, and never zero: NUM 0 before a division would fail every run of its
// block, where a zero that a run computes fails only some of them. A stray
// draw that finds too few values and an unsteered program that ends with
// other than one mostly fail the whole block. Programs of a few instructions
// are too few to be all distinct, so tiny ones repeat.
constexpr Shape kPopulation{.programs = 200'000, .shortest = 5, .longest = 40, .distinct = true,
                            .shared = 64, .fewest = 0, .most = 0, .value_bound = 99, .operand_bound = 9,
                            .steered = 0.85, .stray = 0.01, .weights = kShortWeights};
constexpr Shape kWide{.programs = 2'000, .shortest = 20, .longest = 200, .distinct = true,
                      .shared = 5'000, .fewest = 0, .most = 0, .value_bound = 999, .operand_bound = 9,
                      .steered = 0.85, .stray = 0.004, .weights = kLongWeights};
constexpr Shape kTiny{.programs = 1'000'000, .shortest = 1, .longest = 4, .distinct = false,
                      .shared = 0, .fewest = 1, .most = 3, .value_bound = 99'999'999, .operand_bound = 9,
                      .steered = 0.5, .stray = 0.05, .weights = kShortWeights};

// Programs and values come from streams of their own, so that the form
// without values has the same programs.
Random random_programs(0x9e0);
Random random_values(0x7a1);

// Appends a random program of the shape's length to text, without its END,
// and returns its number of instructions. Tracking the depth it leaves, it
// mostly draws instructions whose operands are there, and a steered program
// is kept where it can still end with one value.
long program(const Shape& shape, std::string& text) {
  Random& r = random_programs;
  long length = r.uniform(shape.shortest, shape.longest);
  bool steer = r.chance(shape.steered);
  long depth = 1;
  for (long i = 0; i < length; ++i) {
    long after = length - i - 1;
    std::size_t chosen = kKinds;  // none yet
    if (r.chance(shape.stray)) {
      chosen = static_cast<std::size_t>(r.uniform(0, static_cast<long>(kKinds) - 1));
    } else {
      for (int pass = 0; pass < 2 && chosen == kKinds; ++pass) {
        bool reach = steer && pass == 0;
        long total = 0;
        Weights weights;
        for (std::size_t k = 0; k < kKinds; ++k) {
          const Instruction& in = kInstructions[k];
          long next = depth + in.change;
          bool fits = in.needs <= depth && (!reach || (next >= 1 ? next - 1 <= after : after >= 1));
          weights[k] = fits ? shape.weights[k] : 0;
          total += weights[k];
        }
        if (total == 0) continue;
        long pick = r.uniform(0, total - 1);
        for (chosen = 0; pick >= weights[chosen]; ++chosen) pick -= weights[chosen];
      }
    }
    const Instruction& in = kInstructions[chosen];
    if (!text.empty()) text += ' ';
    text += in.word;
    if (chosen == kNum) {
      text += ' ';
      long operand = r.uniform(1, shape.operand_bound);
      text += std::to_string(r.chance(0.5) ? operand : -operand);
    }
    // A run that finds too few values fails there; the rest of the program
    // only matters to the programs-only form.
    depth = depth >= in.needs ? depth + in.change : 0;
  }
  return length;
}

void value_line(std::string& out, long bound) {
  out += std::to_string(random_values.uniform(-bound, bound));
  out += '\n';
}

// Writes the shape's blocks, each with the shared values, its own, or none.
void shape(const Shape& s, bool with_values) {
  static std::unordered_set<std::string> seen;
  std::string shared;
  for (long i = 0; i < s.shared; ++i) value_line(shared, s.value_bound);
  std::string text, own;
  for (long b = 0; b < s.programs; ++b) {
    long instructions;
    do {
      text.clear();
      instructions = program(s, text);
    } while (s.distinct && !seen.insert(text).second);
    long count = 0;
    own.clear();
    if (with_values && s.shared > 0) {
      count = s.shared;
    } else if (with_values) {
      count = random_values.uniform(s.fewest, s.most);
      for (long i = 0; i < count; ++i) value_line(own, s.value_bound);
    }
    std::printf("%s END\n%ld\n", text.c_str(), count);
    const std::string& values_text = s.shared > 0 ? shared : own;
    if (count > 0) std::fwrite(values_text.data(), 1, values_text.size(), stdout);
    total_values += count;
    total_instructions += count * instructions;
    total_program_instructions += instructions;
    ++total_blocks;
  }
}

void population() { shape(kPopulation, true); }
void wide() { shape(kWide, true); }
void tiny() { shape(kTiny, true); }
void population_programs() { shape(kPopulation, false); }
void wide_programs() { shape(kWide, false); }
void tiny_programs() { shape(kTiny, false); }

}  // namespace

int main(int argc, char** argv) {
  std::string name = argc >= 2 ? argv[1] : "";
  long scale = argc >= 3 ? std::atol(argv[2]) : 1;
  void (*workload)() = name == "values"                ? values
                       : name == "longprog"            ? longprog
                       : name == "blocks"              ? blocks
                       : name == "errors"              ? errors
                       : name == "population"          ? population
                       : name == "wide"                ? wide
                       : name == "tiny"                ? tiny
                       : name == "population-programs" ? population_programs
                       : name == "wide-programs"       ? wide_programs
                       : name == "tiny-programs"       ? tiny_programs
                                                       : nullptr;
  if (workload == nullptr || scale < 1) {
    std::fprintf(stderr,
                 "usage: workload values|longprog|blocks|errors|population|wide|tiny"
                 "|population-programs|wide-programs|tiny-programs [SCALE]\n");
    return 2;
  }
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (long i = 0; i < scale; ++i) workload();
  std::printf("QUIT\n");
  if (std::fflush(stdout) != 0) {
    std::perror("workload");
    return 1;
  }
  std::fprintf(stderr, "%ld %ld %ld %ld\n", total_values, total_instructions, total_program_instructions,
               total_blocks);
  return 0;
}
