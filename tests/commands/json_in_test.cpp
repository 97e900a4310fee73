// The bounded JSON parser: nesting, NUL bytes, repeated keys and integers beyond 64 bits.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>
#include <string>

#include "commands/json_in.h"

namespace quib::commands {
namespace {

// nested(3) gives "[[[]]]": the innermost array is empty, so depth counts arrays and nothing else.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonIn, NestingBeyondTheBoundIsRefusedWhileParsing) {
  // The bound itself is still accepted.
  EXPECT_TRUE(JsonDoc::parse(nested(kMaxJsonDepth)));
  // The object takes one level, which leaves room for one array fewer.
  EXPECT_TRUE(JsonDoc::parse(R"({"a":)" + nested(kMaxJsonDepth - 1) + "}"));
  // One level too many, then far deeper texts, which must end in the same refusal and not exhaust
  // the stack.
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{20'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(depth);
    auto doc = JsonDoc::parse(nested(depth));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), too_deep_reason());
  }
  // Objects count as arrays do.
  std::string objects;
  // The <= opens kMaxJsonDepth + 1 objects, one more than allowed, and the line below closes as
  // many around the value 1.
  for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_EQ(JsonDoc::parse(objects).error(), too_deep_reason());
}

TEST(JsonIn, ExactlyOneValueWithoutNulBytes) {
  using namespace std::string_literals;
  // The s suffix makes std::string values, so each '\0' stays in the text instead of ending it.
  // NUL is tried after a value, alone and inside a string. The last text has none and is refused
  // for its second value.
  for (std::string text : {R"({"cmd":"app_info"})"s + '\0' + "garbage", R"({"a":1})"s + '\0',
                           "\0"s, R"({"a":"x)"s + '\0' + R"("})", R"({"a":1} {"b":2})"s}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(JsonDoc::parse(text));
  }
}

// A parse error tells where and what kind of fault: the token the parser stopped at is a piece
// of the text, which may be a secret, and is never quoted.
TEST(JsonIn, ParseErrorsNameThePlaceAndTheKindButNoneOfTheText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string at = "[json.exception.parse_error.101] parse error at line 1, column ";
  // Columns count from 1 and point at the place where parsing stopped. {"t":"SECRETO has 13
  // characters, so the missing quote is reported at 14; without the opening quote the S is already
  // wrong at 6. In the fourth text the object ends at 15 and the stray word starts at 17. 1e999 is
  // well formed but too large for a double, so it gets a range error without a place.
  const Case cases[] = {
      {R"({"t":"SECRETO)", at + "14: syntax error while parsing value - invalid string: missing "
                                "closing quote"},
      {R"({"t":SECRETO})", at + "6: syntax error while parsing value - invalid literal"},
      {"{\"t\":\"SECRETO\x01\"}", at + "14: syntax error while parsing value - invalid string: "
                                       "control character U+0001 (SOH) must be escaped to \\u0001"},
      {R"({"t":"SECRETO"} SECRETO)", at + "17: syntax error while parsing value - invalid "
                                          "literal; expected end of input"},
      {R"({"t":1e999})", "[json.exception.out_of_range.406] number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = JsonDoc::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.error);
    // Guards the rule itself, even if the expected texts above are changed one day.
    EXPECT_EQ(doc.error().find("SECRETO"), std::string::npos);
  }
}

// A document parsed to name kinds only gives reasons without its values.
TEST(JsonIn, ReasonsAboutAReplyNameKindsOnly) {
  const std::string text = R"({"s":"SECRETO","n":12345,"b":true})";
  // The same text and the same four faults, parsed once per echo mode. The mode is given to the
  // parser, so the readers called afterwards need no argument for it.
  for (auto [echo, reasons] :
       {std::pair{json::Echo::Values,
                  std::vector<std::string>{"invalid type: string \"SECRETO\", expected i64",
                                           "invalid type: integer `12345`, expected a string",
                                           "invalid type: boolean `true`, expected i64",
                                           "unknown variant `SECRETO`, expected one of `a`"}},
        std::pair{json::Echo::KindOnly,
                  std::vector<std::string>{"invalid type: string, expected i64",
                                           "invalid type: integer, expected a string",
                                           "invalid type: boolean, expected i64",
                                           "unknown variant, expected one of `a`"}}}) {
    auto doc = JsonDoc::parse(text, json::Positions::Skip, echo);
    ASSERT_TRUE(doc);
    JsonIn root(*doc);
    // "a" is the one accepted variant, so the string in "s" is refused.
    constexpr std::array<std::string_view, 1> kNames{"a"};
    const std::vector<std::string> got = {
        read_i64(*root.member("s")).error(), read_string(*root.member("n")).error(),
        read_i64(*root.member("b")).error(),
        json::read_variant(*root.member("s"), "E", kNames).error()};
    EXPECT_EQ(got, reasons);
  }
}

TEST(JsonIn, RepeatedKeysAreSeenPerObjectAndTheLastValueWins) {
  auto doc = JsonDoc::parse(R"({"a":1,"b":{"k":1,"k":2},"a":3,"c":[{"k":1},{"k":2,"k":3}]})");
  ASSERT_TRUE(doc);
  // A repeated key keeps the place of its first appearance and takes the last value: "a" stays in
  // front with 3.
  EXPECT_EQ(doc->root().dump(), R"({"a":3,"b":{"k":2},"c":[{"k":1},{"k":3}]})");
  JsonIn root(*doc);
  // repeated() looks at one object alone: "b" is not repeated in the root although "k" is repeated
  // inside it.
  EXPECT_TRUE(root.repeated("a"));
  EXPECT_FALSE(root.repeated("b"));
  EXPECT_TRUE(root.member("b")->repeated("k"));
  auto c = *root.member("c");
  // Sibling elements are recorded apart, so the second object's repeat does not show on the first.
  EXPECT_FALSE(c.element(0).repeated("k"));
  EXPECT_TRUE(c.element(1).repeated("k"));
  // A member's own document keeps what was recorded below it.
  JsonDoc b = doc->member_doc("b");
  EXPECT_TRUE(JsonIn(b).repeated("k"));
  EXPECT_EQ(b.root().dump(), R"({"k":2})");
}

TEST(JsonIn, AReplacedValueTakesWhatWasRecordedAboutItAlong) {
  // The first "a" held a repeated key; once a later "a" replaced it, an object that is built in
  // its place afterwards must not inherit that record.
  auto doc = JsonDoc::parse(R"({"a":{"k":1,"k":2},"a":0,"b":{"k":5}})");
  ASSERT_TRUE(doc);
  JsonIn root(*doc);
  EXPECT_FALSE(root.member("b")->repeated("k"));
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it is
  // recorded as oversized. The later "a" drops it, and the 2.5 built afterwards must not inherit
  // the mark.
  auto big = JsonDoc::parse(R"({"a":[18446744073709551616],"a":0,"b":[2.5]})");
  ASSERT_TRUE(big);
  EXPECT_FALSE(JsonIn(*big).member("b")->element(0).oversized_integer());
}

TEST(JsonIn, WideObjectsKeepEveryKeyOnceInOrder) {
  std::string text = "{";
  // Each entry ends in a comma, which the repeated "k5" below needs in front of it.
  for (int i = 0; i < 100'000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k5":-1})";
  auto doc = JsonDoc::parse(text);
  ASSERT_TRUE(doc);
  JsonIn root(*doc);
  // The repeat replaces a value and adds no entry.
  EXPECT_EQ(doc->root().size(), 100'000u);
  EXPECT_TRUE(root.repeated("k5"));
  EXPECT_FALSE(root.repeated("k6"));
  EXPECT_EQ(root.member("k5")->value(), -1);
  EXPECT_EQ(doc->root().begin().key(), "k0");
  // "k5" is still the sixth key, although its value came last in the text.
  EXPECT_EQ(std::next(doc->root().begin(), 5).key(), "k5");
  EXPECT_EQ(root.member("k99999")->value(), 99'999);
}

}  // namespace
}  // namespace quib::commands
