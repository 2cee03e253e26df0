// Every whole-stream case, against the built executable.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cases.h"
#include "process.h"

namespace {

class stream : public testing::TestWithParam<stream_case> {};

TEST_P(stream, answers_exactly) {
  const stream_case& c = GetParam();
  outcome r = run_stackvm(c.input);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.diagnostic, c.diagnostic);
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
