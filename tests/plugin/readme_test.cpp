// The plain-text readmes made for Windows users: UTF-8 with a byte order mark, every line ended
// by CRLF, and the option labels in them the very labels the filter table hands the host
// (decoded from code page 932), so that what a user reads is what the host shows.
// Usage: readme_tests README_EN README_JA
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "filter_table.h"
#include "standin_host.h"

namespace quillmote {
namespace {

std::string gReadmes[2];

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Readmes, OpenInNotepadAndNameTheTablesLabels) {
  for (const std::string& path : gReadmes) {
    SCOPED_TRACE(path);
    const std::string text = ReadFile(path);
    ASSERT_GT(text.size(), 100u) << "missing or empty";
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF") << "no UTF-8 byte order mark";
    size_t lines = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      ++lines;
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a line ends without CR, line " << lines;
    }
    EXPECT_GT(lines, 10u);
    EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
    const FilterTable* table = GetFilterTable();
    for (int32_t i = 0; i < table->optionCount; ++i) {
      std::string label;
      ASSERT_TRUE(host::DecodeCodePage932(table->optionLabels[i], &label)) << i;
      EXPECT_NE(text.find(label), std::string::npos) << "the label " << label << " is missing";
    }
  }
}

}  // namespace
}  // namespace quillmote

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc && i <= 2; ++i)
    quillmote::gReadmes[i - 1] = argv[i];
  return RUN_ALL_TESTS();
}
