#include "rtc_base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtc {
namespace {

TEST(Base64Test, EncodesWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64::Encode(plain), encoded);
    std::string decoded;
    EXPECT_TRUE(Base64::Decode(encoded, Base64::DO_STRICT, &decoded, nullptr)) << encoded;
    EXPECT_EQ(decoded, plain);
  }
}

struct DecodeCase {
  const char* input;
  int flags;
  bool ok;
  std::string bytes;  // what stays in the result, also on failure
  size_t used;
};

TEST(Base64Test, DecodeModes) {
  const std::vector<DecodeCase> cases = {
      {"Zm9v", Base64::DO_STRICT, true, "foo", 4},
      {"Zm8=", Base64::DO_STRICT, true, "fo", 4},
      // Missing padding: the bytes of the partial quantum are still produced.
      {"Zm8", Base64::DO_STRICT, false, "fo", 3},
      // Leftover bits in the last symbol.
      {"Zm9=", Base64::DO_STRICT, false, "fo", 4},
      // Strict mode stops at whitespace; what was decoded stays.
      {"Zm9v YmFy", Base64::DO_STRICT, false, "foo", 4},
      {"Zm9v YmFy", Base64::DO_PARSE_WHITE | Base64::DO_PAD_YES | Base64::DO_TERM_BUFFER, true,
       "foobar", 9},
      {"Zm9v,YmFy", Base64::DO_STRICT, false, "foo", 4},
      {"Zm9v*YmFy", Base64::DO_LAX, true, "foobar", 9},
      // Padding ends the data: anything after it is unconsumed.
      {"Zg==Zg==", Base64::DO_STRICT, false, "f", 4},
      {"Zg=a", Base64::DO_STRICT, false, "f", 2},
      {"Z", Base64::DO_STRICT, false, "", 1},
      {"", Base64::DO_STRICT, true, "", 0},
  };
  for (const DecodeCase& c : cases) {
    std::vector<uint8_t> result = {0x42};  // cleared by the decoder
    size_t used = 99;
    EXPECT_EQ(Base64::DecodeFromArray(c.input, std::string(c.input).size(), c.flags, &result, &used),
              c.ok)
        << c.input;
    EXPECT_EQ(std::string(result.begin(), result.end()), c.bytes) << c.input;
    EXPECT_EQ(used, c.used) << c.input;
  }
}

TEST(Base64Test, CharacterClasses) {
  EXPECT_TRUE(Base64::IsBase64Char('+'));
  EXPECT_FALSE(Base64::IsBase64Char('='));
  EXPECT_TRUE(Base64::IsBase64Encoded("Zm9v"));
  EXPECT_FALSE(Base64::IsBase64Encoded("Zm8="));
}

}  // namespace
}  // namespace rtc
