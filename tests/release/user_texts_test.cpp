// The plain-text readmes made for the host's users against the filter table the host reads:
// the option labels in them are the very labels the table hands the host (decoded from code
// page 932 by the platform's converter), listed in the table's order, and the filter's name
// and information line are there as the host shows them; each file opens in Notepad (UTF-8
// with a byte order mark, every line ended by CRLF).
// Usage: user_texts_tests README_JA README_EN
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "filter_table.h"
#include "standin_host.h"
#include "test_arguments.h"

namespace quillmote {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Decoded(const char* bytes) {
  std::string text;
  EXPECT_TRUE(host::DecodeCodePage932(bytes, &text));
  return text;
}

TEST(Readmes, OpenInNotepadAndShowWhatTheHostShows) {
  const FilterTable* table = GetFilterTable();
  for (size_t readme = 0; readme < 2; ++readme) {
    const std::string& path = test::Argument(readme);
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
    const std::string name = Decoded(table->name);
    EXPECT_TRUE(text.find("\"" + name + "\"") != std::string::npos ||
                text.find("\u300c" + name + "\u300d") != std::string::npos)
        << "the filter's name is not quoted as the host shows it";
    EXPECT_NE(text.find(Decoded(table->information)), std::string::npos) << "no information";
    // The option list: each label on a line of its own, in the table's order; in English with
    // its position in the host's list and its meaning.
    const bool english = readme == 1;
    const char* const glosses[] = {"1st: %s (4:2:2, left pixel)", "2nd: %s (4:2:2, average)",
                                   "3rd: %s (4:2:0, top-left pixel)", "4th: %s (4:2:0, average)",
                                   "5th: %s (progressive)"};
    ASSERT_EQ(table->optionCount, 5);
    size_t previous = 0;
    for (int32_t i = 0; i < table->optionCount; ++i) {
      const std::string label = Decoded(table->optionLabels[i]);
      char glossed[128];
      std::snprintf(glossed, sizeof glossed, glosses[i], label.c_str());
      const std::string line = "\r\n  " + (english ? std::string(glossed) : label) + "\r\n";
      const size_t at = text.find(line);
      ASSERT_NE(at, std::string::npos) << "the label of option " << i << " has no line";
      EXPECT_GT(at, previous) << "option " << i << " is listed out of the table's order";
      previous = at;
    }
  }
}

}  // namespace
}  // namespace quillmote
