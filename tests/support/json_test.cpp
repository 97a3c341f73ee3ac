/*
 * Tests the strict JSON parser and writer. ParseJson returns an empty optional and fills a
 * JsonError with a 1-based line and column for text that is not strict JSON, and parsed values
 * keep their own line and column. Typed getters return a fallback for a missing member or a wrong
 * type. WriteJson writes members in insertion order, pretty or compact, and the written text
 * parses back to an equal value.
 */
#include "support/json.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Json, ParsesEveryKindOfValue) {
  auto v = ParseJson(
      "\xEF\xBB\xBF{\"s\": \"a\\\"b\\\\c\\u00e9\\ud83d\\ude00\\n\", \"i\": -12, \"big\": 9007199254740993,"
      " \"f\": 1.5e2, \"t\": true, \"n\": null, \"a\": [1, [], {}], \"o\": {\"k\": false}}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetString("s"), "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v->GetInt("i"), -12);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must be parsed without
  // passing through a double.
  EXPECT_EQ(v->GetInt("big"), 9007199254740993);  // no loss through double
  EXPECT_DOUBLE_EQ(v->Find("f")->as_double(), 150.0);
  EXPECT_TRUE(v->GetBool("t"));
  EXPECT_TRUE(v->Find("n")->is_null());
  EXPECT_EQ(v->Find("a")->as_array().size(), 3u);
  EXPECT_FALSE(v->Find("o")->GetBool("k", true));
  EXPECT_EQ(v->GetString("missing", "fb"), "fb");
  EXPECT_EQ(v->GetInt("s", 7), 7);  // wrong type gives the fallback
  // Numbers beyond a 64-bit integer saturate instead of converting out of range.
  auto huge = ParseJson("{\"p\": 2e122, \"m\": -1e300, \"h\": 1.5}");
  ASSERT_TRUE(huge);
  // Values beyond the int64 range clamp to the nearest limit, and 1.5 gives 1.
  EXPECT_EQ(huge->GetInt("p"), INT64_MAX);
  EXPECT_EQ(huge->GetInt("m"), INT64_MIN);
  EXPECT_EQ(huge->GetInt("h"), 1);

  auto placed = ParseJson("{\n  \"a\": [1,\n    {\"b\": true}]\n}");
  ASSERT_TRUE(placed);
  const JsonValue& inner = placed->Find("a")->as_array()[1];
  EXPECT_EQ(inner.line(), 3);
  EXPECT_EQ(inner.column(), 5);
  EXPECT_EQ(inner.Find("b")->column(), 11);
}

TEST(Json, RejectsWhatIsNotStrictJsonWithLineAndColumn) {
  struct Case {
    std::string text;
    int line, column;
  };
  const std::vector<Case> cases = {
      {"", 1, 1},
      {"{\"a\": 1,}", 1, 9},
      {"[1, 2", 1, 6},
      {"{\"a\": 01}", 1, 8},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", 3, 3},  // duplicate member
      {"{\"a\": 'x'}", 1, 7},
      {"\"tab\there\"", 1, 5},
      {"\"\\x\"", 1, 2},
      {"\"\\ud800\"", 1, 8},
      {"\"\xC3\x28\"", 1, 2},
      {"nul", 1, 1},
      {"{} {}", 1, 4},
      {"1e999", 1, 1},
  };
  for (const Case& c : cases) {
    JsonError err;
    EXPECT_FALSE(ParseJson(c.text, &err)) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text << ": " << err.ToString();
    EXPECT_EQ(err.column, c.column) << c.text << ": " << err.ToString();
  }
}

TEST(Json, WriterRoundTripsAndKeepsMemberOrder) {
  JsonValue doc = JsonValue::MakeObject();
  doc.Set("zeta", JsonValue("q\"\\\n\x01"));
  doc.Set("alpha", JsonValue(int64_t{-5}));
  // Set returns a reference to the stored value, so appending to list fills the member in place.
  JsonValue& list = doc.Set("list", JsonValue::MakeArray());
  list.Append(JsonValue(0.25));
  list.Append(JsonValue());
  list.Append(JsonValue(true));
  // Setting an existing name replaces the value without moving it to the end.
  doc.Set("alpha", JsonValue(6));  // replaced in place
  std::string pretty = WriteJson(doc);
  EXPECT_EQ(pretty,
            "{\n  \"zeta\": \"q\\\"\\\\\\n\\u0001\",\n  \"alpha\": 6,\n  \"list\": [\n    0.25,\n"
            "    null,\n    true\n  ]\n}\n");
  auto back = ParseJson(pretty);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, doc);
  EXPECT_EQ(WriteJson(doc, false), "{\"zeta\":\"q\\\"\\\\\\n\\u0001\",\"alpha\":6,\"list\":[0.25,null,true]}");
  EXPECT_TRUE(doc.Remove("zeta"));
  EXPECT_FALSE(doc.Remove("zeta"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(JsonWrite, InvalidUtf8BecomesReplacementCharacterAndParsesBack) {
  JsonValue obj = JsonValue::MakeObject();
  // The invalid byte and the truncated sequence each become one replacement character, so the
  // writer never emits text its own parser rejects.
  obj.Set("name", JsonValue(std::string("bad\xFF\xC3 end \"q\"\n")));
  const std::string text = WriteJson(obj, false);
  JsonError error;
  std::optional<JsonValue> back = ParseJson(text, &error);
  ASSERT_TRUE(back.has_value()) << error.ToString() << " in " << text;
  EXPECT_EQ(back->GetString("name"), "bad\xEF\xBF\xBD\xEF\xBF\xBD end \"q\"\n");
}

}  // namespace
}  // namespace quorvane
