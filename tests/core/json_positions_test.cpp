// The strict JSON reader's positions in its reasons, and records whose last fields have
// defaults.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "core/json/json_in.h"

namespace quib::json {
namespace {

constexpr std::array<std::string_view, 3> kFields = {"a", "b", "c"};

struct Abc {
  std::string a;
  std::string b;
  std::int64_t c = 0;
};

// a required; b and c default to "" and 0.
Read<Abc> read_abc(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Abc", kFields, 1));
  Abc out;
  out.a = TRY(record.field(0, read_string));
  out.b = TRY(record.field_or(1, read_string, std::string()));
  out.c = TRY(record.field_or(2, read_i64, std::int64_t{0}));
  return out;
}

std::string reason(std::string_view text, Positions positions) {
  auto doc = JsonDoc::parse(text, positions);
  if (!doc) return "parse: " + doc.error();
  auto read = read_list(JsonIn(*doc), read_abc);
  return read ? "read" : read.error();
}

TEST(JsonPositions, ReasonsNameTheLastCharacterOfTheValue) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"([{"b":"x"}])", "missing field `a` at line 1 column 10"},
      // A number ends at its last digit, also when the lexer has read past it.
      {R"([{"a":12345 }])", "invalid type: integer `12345`, expected a string at line 1 column 11"},
      {R"([{"a":"x","c":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 17"},
      {R"([{"a":"x","c":99999999999999999999}])",
       "invalid value: integer `99999999999999999999`, expected i64 at line 1 column 34"},
      {"[\n{\"a\":\n  true}]", "invalid type: boolean `true`, expected a string at line 3 column 6"},
      {"[{\"a\":\"x\"},\r\n \"y\"]", "invalid type: string \"y\", expected struct Abc at line 2 column 4"},
      {R"([{"a":"x","a":"y"}])", "duplicate field `a` at line 1 column 18"},
      // The value that replaced a repeated key is the one whose end counts.
      {R"([{"a":"x","z":1,"z":{"q":[]},"b":2}])",
       "invalid type: integer `2`, expected a string at line 1 column 34"},
      {R"([["a","b","c","d"]])",
       "invalid length 4, expected struct Abc with 1 to 3 elements at line 1 column 18"},
      {"7", "invalid type: integer `7`, expected a sequence at line 1 column 1"},
      {" 7 ", "invalid type: integer `7`, expected a sequence at line 1 column 2"},
      {R"([["x"],["x",""],["x","",3]])", "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reason(c.text, Positions::Keep), c.reason);
  }
  // Without positions the reasons stand alone.
  EXPECT_EQ(reason(R"([{"b":"x"}])", Positions::Skip), "missing field `a`");
  EXPECT_EQ(reason(R"([[]])", Positions::Skip),
            "invalid length 0, expected struct Abc with 1 to 3 elements");
}

TEST(JsonPositions, ShortArraysLeaveTheDefaults) {
  auto doc = JsonDoc::parse(R"([["x"],["x","y"],{"a":"x","c":4}])");
  ASSERT_TRUE(doc);
  auto read = read_list(JsonIn(*doc), read_abc);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].b, "");
  EXPECT_EQ((*read)[1].b, "y");
  EXPECT_EQ((*read)[1].c, 0);
  EXPECT_EQ((*read)[2].c, 4);
  // A default is for a missing field only: a value given must read.
  auto null_given = JsonDoc::parse(R"([{"a":"x","b":null}])");
  ASSERT_TRUE(null_given);
  EXPECT_EQ(read_list(JsonIn(*null_given), read_abc).error(),
            "invalid type: null, expected a string");
}

}  // namespace
}  // namespace quib::json
