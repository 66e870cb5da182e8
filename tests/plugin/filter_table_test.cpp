// The filter table as the host reads it: its words, its arrays and its strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "code_page.h"
#include "filter_table.h"

namespace quillmote {
namespace {

using test::ExpectedText;
using test::kExpectedInformation;
using test::kExpectedLabels;
using test::kExpectedName;
using test::ToCodePage932;

// Checks the table GetFilterTable returns from three sides: the same address and bytes on a second
// call, the value of each field with zeros in the reserved words, and the strings byte for byte
// against expected UTF-8 texts encoded to code page 932. The tests only read the table, so they
// can run in any order.
TEST(FilterTable, EveryCallReturnsTheSameUnchangedTable) {
  FilterTable* first = GetFilterTable();
  ASSERT_NE(first, nullptr);
  // A copy is needed because both calls should give one address: comparing the table with itself
  // would hide a change made by the second call.
  unsigned char before[sizeof(FilterTable)];
  std::memcpy(before, first, sizeof before);
  FilterTable* second = GetFilterTable();
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::memcmp(before, second, sizeof before), 0);
}

TEST(FilterTable, NamedWordsHoldTheirValuesAndEveryOtherWordIsZero) {
  const FilterTable& t = *GetFilterTable();
  EXPECT_EQ(t.flags, 0x00040000);
  EXPECT_EQ(t.optionCount, 5);
  EXPECT_EQ(t.processFrame, &ProcessFrame);
  EXPECT_EQ(t.optionStates, nullptr);
  ASSERT_NE(t.name, nullptr);
  ASSERT_NE(t.information, nullptr);
  ASSERT_NE(t.optionLabels, nullptr);
  ASSERT_NE(t.optionDefaults, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(t.optionLabels[i], nullptr) << "label " << i;
    EXPECT_EQ(t.optionDefaults[i], 0) << "default " << i;
  }
  EXPECT_EQ(t.optionLabels[5], nullptr) << "the label array ends with a zero entry";

#if UINTPTR_MAX == 0xFFFFFFFFu
  // The 35 words as the host sees them: only words 0, 3, 9, 10, 11, 12 and 21 are nonzero.
  uint32_t words[kFilterTableWords];
  // Indexing by word works only where a pointer fills one 32-bit word, hence the check on
  // UINTPTR_MAX.
  static_assert(sizeof words == sizeof(FilterTable), "35 words");
  std::memcpy(words, &t, sizeof words);
  for (int w = 0; w < kFilterTableWords; ++w) {
    const bool named = w == 0 || w == 3 || w == 9 || w == 10 || w == 11 || w == 12 || w == 21;
    if (!named) {
      EXPECT_EQ(words[w], 0u) << "word " << w;
    }
  }
  EXPECT_EQ(words[3], reinterpret_cast<uintptr_t>(t.name));
  EXPECT_EQ(words[12], reinterpret_cast<uintptr_t>(&ProcessFrame));
#else
  // With wider pointers the reserved arrays are checked by name. They cover 2 + 5 + 5 + 2 + 13 =
  // 27 of the 35 words; the other eight are the fields tested above.
  auto allZero = [](const int32_t* words, int n) {
    for (int i = 0; i < n; ++i) {
      if (words[i] != 0)
        return false;
    }
    return true;
  };
  EXPECT_TRUE(allZero(t.reserved1To2, 2));
  EXPECT_TRUE(allZero(t.reserved4To8, 5));
  EXPECT_TRUE(allZero(t.reserved13To17, 5));
  EXPECT_TRUE(allZero(t.reserved19To20, 2));
  EXPECT_TRUE(allZero(t.reserved22To34, 13));
#endif
}

void ExpectCodePage932(const char* stored, const ExpectedText& text) {
  std::string want;
  ASSERT_TRUE(ToCodePage932(text.utf8, &want)) << "cannot encode " << text.utf8;
  // Tests the expectation itself: a mismatch here points to the expected text or its byte count,
  // not to the table.
  EXPECT_EQ(want.size(), text.bytes) << text.utf8;
  EXPECT_EQ(std::strlen(stored), text.bytes) << text.utf8;
  EXPECT_EQ(std::string(stored), want) << text.utf8;
}

TEST(FilterTable, StringsAreTheShiftJisEncodingOfTheirTexts) {
  const FilterTable& t = *GetFilterTable();
  ExpectCodePage932(t.name, kExpectedName);
  ExpectCodePage932(t.information, kExpectedInformation);
  // The order of the labels decides which option selects which conversion.
  for (int i = 0; i < 5; ++i) {
    // Failures are reported at lines inside the helper, so the trace tells which label it was
    // given.
    SCOPED_TRACE(i);
    ExpectCodePage932(t.optionLabels[i], kExpectedLabels[i]);
  }
}

}  // namespace
}  // namespace quillmote
