// What the test command gives a suite after gtest's own flags: the files under test (plug-in
// libraries, texts), in order. The suites' one main (test_main.cpp) keeps them.
#pragma once

#include <cstddef>
#include <string>

namespace quillmote::test {

// The argument at `index` (0 is the first after the program's name), or "" when there is none.
const std::string& Argument(size_t index);

}  // namespace quillmote::test
