// Every whole-stream case: against the built executable, in-process with
// tiny buffers, and against the reference executor.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cases.h"
#include "execute.h"
#include "process.h"
#include "reference.h"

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
// across chunks of every size and workers, with each variant of the kernels:
// the same bytes must come out.
TEST_P(stream, answers_alike_however_run) {
  const stream_case& c = GetParam();
  struct pipeline_shape {
    unsigned jobs;
    std::size_t chunk;
  };
  const pipeline_shape shapes[] = {{1, 0}, {2, 1}, {2, 3}, {2, 256}, {8, 1}, {8, 3}, {8, 256}};
  for (stackvm::isa variant : stackvm::supported_isas()) {
    for (const pipeline_shape& shape : shapes) {
      for (std::size_t read : {1u, 2u, 3u, 5u, 8u, 64u, 4096u}) {
        stackvm::settings how;
        how.sizes = {read, read * 4};
        how.variant = variant;
        how.jobs = shape.jobs;
        how.chunk = shape.chunk;
        stackvm::memory_source in(c.input);
        stackvm::string_sink out;
        stackvm::string_sink err;
        int status = stackvm::exit_status(stackvm::execute(in, out, err, how));
        const std::string where = std::string(stackvm::isa_name(variant)) + ", " + std::to_string(shape.jobs) +
                                  " workers, chunks of " + std::to_string(shape.chunk) + ", read buffer of " +
                                  std::to_string(read);
        ASSERT_EQ(out.text, c.output) << where;
        ASSERT_EQ(err.text, c.diagnostic) << where;
        ASSERT_EQ(status, c.status) << where;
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
