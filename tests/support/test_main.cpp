// The one main of every suite: gtest takes its own flags, and what is left is kept for the tests
// (test_arguments.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_arguments.h"

namespace quillmote::test {
namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

const std::string& Argument(size_t index) {
  static const std::string none;
  return index < Arguments().size() ? Arguments()[index] : none;
}

}  // namespace quillmote::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    quillmote::test::Arguments().push_back(argv[i]);
  return RUN_ALL_TESTS();
}
