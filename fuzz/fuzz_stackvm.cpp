// libFuzzer target: the whole pipeline in-process, bytes in, output and
// status out. Besides what the sanitizers catch, it aborts when the output
// breaks a rule that holds for every input, when a small read buffer or a
// variant of the kernels changes anything, or when stackvm and the reference
// executor disagree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "execute.h"
#include "reference.h"

namespace {

struct outcome {
  std::string output;
  std::string diagnostic;
  int status;
};

outcome execute(std::string_view input, stackvm::buffer_sizes sizes, stackvm::isa variant = stackvm::isa::baseline) {
  stackvm::memory_source in(input);
  stackvm::string_sink out;
  stackvm::string_sink err;
  stackvm::settings how;
  how.sizes = sizes;
  how.variant = variant;
  int status = stackvm::execute(in, out, err, how);
  return {out.text, err.text, status};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_stackvm: %s\n", what);
  std::abort();
}

// ERROR, an empty line, or a 32-bit integer in plain decimal.
bool well_formed(std::string_view line) {
  if (line.empty() || line == "ERROR") return true;
  std::string_view digits = line[0] == '-' ? line.substr(1) : line;
  if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || line[0] == '-'))) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  long long v = std::strtoll(std::string(line).c_str(), nullptr, 10);
  return v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  outcome big = execute(input, {1 << 16, 1 << 12});  // the whole input in one read

  if (big.status != 0 && big.status != 1) fail("status other than 0 or 1");
  if ((big.status == 1) != !big.diagnostic.empty()) fail("a diagnostic without status 1, or status 1 without one");
  if (!big.diagnostic.empty() &&
      (big.diagnostic.rfind("stackvm: ", 0) != 0 || big.diagnostic.find('\n') != big.diagnostic.size() - 1)) {
    fail("diagnostic is not one stackvm: line");
  }
  if (!big.output.empty() && big.output.back() != '\n') fail("output ends inside a line");
  for (std::size_t at = 0; at < big.output.size();) {
    std::size_t end = big.output.find('\n', at);
    if (!well_formed(std::string_view(big.output).substr(at, end - at))) fail("malformed output line");
    at = end + 1;
  }

  outcome small = execute(input, {1 + size % 7, 1});
  if (small.output != big.output || small.diagnostic != big.diagnostic || small.status != big.status) {
    fail("a small read buffer changes the outcome");
  }

  // Every variant of the kernels against the baseline.
  for (stackvm::isa variant : stackvm::supported_isas()) {
    if (variant == stackvm::isa::baseline) continue;
    outcome other = execute(input, {1 << 16, 1 << 12}, variant);
    if (other.output != big.output || other.diagnostic != big.diagnostic || other.status != big.status) {
      fail("a variant of the kernels differs from the baseline");
    }
  }

  reference_result expected = reference(input);
  if (expected.output != big.output) fail("output differs from the reference executor");
  if (expected.status != big.status) fail("status differs from the reference executor");
  return 0;
}
