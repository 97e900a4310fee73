// The bounded JSON parser: nesting, NUL bytes, repeated keys and integers beyond 64 bits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commands/json_in.h"

namespace quib::commands {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonIn, NestingBeyondTheBoundIsRefusedWhileParsing) {
  EXPECT_TRUE(JsonDoc::parse(nested(kMaxJsonDepth)));
  EXPECT_TRUE(JsonDoc::parse(R"({"a":)" + nested(kMaxJsonDepth - 1) + "}"));
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{20'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(depth);
    auto doc = JsonDoc::parse(nested(depth));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), too_deep_reason());
  }
  // Objects count as arrays do.
  std::string objects;
  for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_EQ(JsonDoc::parse(objects).error(), too_deep_reason());
}

TEST(JsonIn, ExactlyOneValueWithoutNulBytes) {
  using namespace std::string_literals;
  for (std::string text : {R"({"cmd":"app_info"})"s + '\0' + "garbage", R"({"a":1})"s + '\0',
                           "\0"s, R"({"a":"x)"s + '\0' + R"("})", R"({"a":1} {"b":2})"s}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(JsonDoc::parse(text));
  }
}

TEST(JsonIn, RepeatedKeysAreSeenPerObjectAndTheLastValueWins) {
  auto doc = JsonDoc::parse(R"({"a":1,"b":{"k":1,"k":2},"a":3,"c":[{"k":1},{"k":2,"k":3}]})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().dump(), R"({"a":3,"b":{"k":2},"c":[{"k":1},{"k":3}]})");
  JsonIn root(*doc);
  EXPECT_TRUE(root.repeated("a"));
  EXPECT_FALSE(root.repeated("b"));
  EXPECT_TRUE(root.member("b")->repeated("k"));
  auto c = *root.member("c");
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
  auto big = JsonDoc::parse(R"({"a":[18446744073709551616],"a":0,"b":[2.5]})");
  ASSERT_TRUE(big);
  EXPECT_FALSE(JsonIn(*big).member("b")->element(0).oversized_integer());
}

TEST(JsonIn, WideObjectsKeepEveryKeyOnceInOrder) {
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k5":-1})";
  auto doc = JsonDoc::parse(text);
  ASSERT_TRUE(doc);
  JsonIn root(*doc);
  EXPECT_EQ(doc->root().size(), 100'000u);
  EXPECT_TRUE(root.repeated("k5"));
  EXPECT_FALSE(root.repeated("k6"));
  EXPECT_EQ(root.member("k5")->value(), -1);
  EXPECT_EQ(doc->root().begin().key(), "k0");
  EXPECT_EQ(std::next(doc->root().begin(), 5).key(), "k5");
  EXPECT_EQ(root.member("k99999")->value(), 99'999);
}

}  // namespace
}  // namespace quib::commands
