/*
 * Checks the encoding used for stored secrets: Base64 against standard vectors, a round trip over
 * every byte value, and rejection of bad padding, stray characters and data after padding. It then
 * checks the protection wrapper, which passes legacy plain values through and needs the Windows
 * data protection API for values marked with the dpapi: prefix, so off Windows both protecting and
 * unprotecting must fail with an error text.
 */
#include "settings/secret_codec.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Base64, KnownVectorsAndRoundTrip) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // Zg==Zg== fails because padding may only end the text.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(SecretCodec, LegacyPlainValuesReadAsIsAndProtectedOnesNeedWindows) {
  EXPECT_EQ(UnprotectSecret("plain-old", nullptr), "plain-old");
  EXPECT_TRUE(IsProtectedSecret("dpapi:AAAA"));
  EXPECT_FALSE(IsProtectedSecret("dpap"));
#ifdef _WIN32
  std::optional<std::string> p = ProtectSecret("pw", nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->find("pw"), std::string::npos);
  EXPECT_EQ(UnprotectSecret(*p, nullptr), "pw");
#else
  std::string error;
  EXPECT_FALSE(ProtectSecret("pw", &error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(UnprotectSecret("dpapi:AAAA", &error).has_value());
#endif
}

}  // namespace
}  // namespace quorvane
