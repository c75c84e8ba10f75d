// The terminal view's texts: what the disk stores, shown safely; what is
// typed, as the bytes the Qt form would send.
#include "views/text/text_view.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: a case name streamed into any failure message, the input bytes, and the bytes the
// conversion must give back.
struct Conversion {
  const char* name;
  std::string in;
  std::string out;
};

// ForTerminal must pass printable text unchanged and write ESC, BEL, DEL and the C1 byte 0x9b as
// four-character \xNN escapes. Other high bytes are read as Latin-1 and re-encoded as UTF-8, so
// 0xf6 becomes 0xc3 0xb6. Literals such as "a\x7f\x9b" "b" are split because a hex escape would
// otherwise swallow the following letter.
TEST(TextViewTest, StoredTextsAreShownWithoutActingOnTheTerminal) {
  for (const Conversion& c : {
           Conversion{"plain", "owner", "owner"},
           Conversion{"escape sequence", "a\x1b]0;title\x07z", "a\\x1b]0;title\\x07z"},
           Conversion{"delete and C1 control",
                      "a\x7f\x9b"
                      "b",
                      "a\\x7f\\x9bb"},
           Conversion{"Latin-1 letter", "J\xf6rg", "J\xc3\xb6rg"},
           Conversion{"no-break space", "\xa0", "\xc2\xa0"},
       }) {
    EXPECT_EQ(lockpad::ForTerminal(c.in), c.out) << c.name;
  }
}

// FromTerminal must turn valid UTF-8 into single code-page bytes and put one '?' for each
// character the code page lacks, whether it takes three bytes or four. Input that is not valid
// UTF-8, wrong or cut short, comes back byte for byte.
TEST(TextViewTest, TypedTextBecomesTheFormsBytes) {
  for (const Conversion& c : {
           Conversion{"plain", "demo", "demo"},
           Conversion{"UTF-8 letter", "J\xc3\xb6rg", "J\xf6rg"},
           Conversion{"beyond the code page",
                      "\xe2\x82\xac"
                      "5",
                      "?5"},
           Conversion{"four-byte character", "\xf0\x9f\x94\x91", "?"},
           Conversion{"not UTF-8: kept", "J\xf6rg", "J\xf6rg"},
           Conversion{"cut short: kept", "ab\xc3", "ab\xc3"},
           Conversion{"empty", "", ""},
       }) {
    EXPECT_EQ(lockpad::FromTerminal(c.in), c.out) << c.name;
  }
}

}  // namespace
