// Argument decoding: payloads and the exact rejection texts of the readers.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "commands/command.h"
#include "commands/thresholds_args.h"

namespace quib::commands {
namespace {

// A history_runs-like record {limit: u32}.
constexpr std::array<std::string_view, 1> kLimitFields{"limit"};
// Fields are asked for by their index in kLimitFields, which lets the same reader take {"limit":3}
// and the array [3]. TRY returns the error at once, so a record that does not open is not read any
// further.
Read<std::uint32_t> read_limit_record(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "LimitRecord", kLimitFields));
  return record.field<std::uint32_t>(0, read_u32);
}

// This and the bodies below put one reader each behind a Call and answer with a short text. A
// rejection leaves through TRY, with the argument and command names already in front of the
// reason.
Answer decode_limit(const Call& call) {
  auto limit = TRY(call.arg<std::uint32_t>("limit", read_u32));
  return std::to_string(limit);
}
// The element reader is a template argument of list_of. Answering with the size is enough, because
// one bad element rejects the whole list.
Answer decode_ids(const Call& call) {
  auto ids = TRY(call.arg<std::vector<std::int64_t>>("ids", list_of<std::int64_t, read_i64>));
  return std::to_string(ids.size());
}
// A missing key and an explicit null both end as "none"; a value of the wrong type is still
// rejected.
Answer decode_root(const Call& call) {
  auto root = TRY(call.optional_arg<std::string>("root", read_string));
  return root ? *root : std::string("none");
}
// Errors inside the record are reported under the argument's name, `rec`, and the reason then
// names the field if one is missing or repeated.
Answer decode_record(const Call& call) {
  auto limit = TRY(call.arg<std::uint32_t>("rec", read_limit_record));
  return std::to_string(limit);
}
// The four numbers are written in the order of the array form, so the object with shuffled keys
// and [15,1,200,500] both give "15,1,200,500".
Answer decode_thresholds(const Call& call) {
  auto t = TRY(parse_thresholds_arg(call));
  return std::to_string(t.low_space_gb) + "," + std::to_string(t.big_program_gb) + "," +
         std::to_string(t.big_installer_mb) + "," + std::to_string(t.big_file_mb);
}

// Parses the payload and calls the body with no managed states. The text has to be valid JSON,
// since the payload is used even when the expectation fails.
Answer run(Body body, std::string_view command, std::string_view payload_text) {
  States states;
  auto payload = Payload::parse(payload_text);
  EXPECT_TRUE(payload) << payload_text;
  Call call(command, *payload, states, {});
  return body(call);
}

struct Case {
  Body body;
  std::string_view command;
  std::string_view payload;
  bool ok;
  // Rejections are compared by their start, so a row can stop before the part of the message it
  // does not want to fix.
  std::string text;  // the answer, or the start of the rejection
};

// The rejections tell two cases apart. "invalid type" is a value of another kind, such as a string
// or a floating point number where an integer belongs; "invalid value" is an integer outside the
// range, such as -1 for u32.
TEST(ArgumentDecoding, PayloadsGiveTheirAnswersAndRejections) {
  // The spelling of a number decides its kind: 200.0 and 2e2 are floating point although their
  // value is whole, and a 30-digit integer stays an integer with its digits intact in the message.
  // 9223372036854775808 is one more than the largest i64. Unknown keys are ignored, even when
  // repeated, but a known key given twice is rejected. Arrays work for records and not for the
  // payload itself: [5] reads as a missing key. A threshold of 0 is accepted, so decoding checks
  // the type and not whether the number is sensible.
  const Case cases[] = {
      {decode_limit, "history_runs", R"({"limit":200})", true, "200"},
      {decode_limit, "history_runs", R"({"limit":200.0})", false,
       "invalid args `limit` for command `history_runs`: invalid type: floating point `200.0`, "
       "expected u32"},
      {decode_limit, "history_runs", R"({"limit":2e2})", false,
       "invalid args `limit` for command `history_runs`: invalid type: "},
      {decode_limit, "history_runs", R"({"limit":-1})", false,
       "invalid args `limit` for command `history_runs`: invalid value: integer `-1`, expected "
       "u32"},
      {decode_limit, "history_runs", R"({"limit":"5"})", false,
       "invalid args `limit` for command `history_runs`: invalid type: string \"5\", expected u32"},
      {decode_limit, "history_runs", R"({"Limit":5})", false,
       "invalid args `limit` for command `history_runs`: command history_runs missing required "
       "key limit"},
      {decode_limit, "history_runs", R"([5])", false,
       "invalid args `limit` for command `history_runs`: command history_runs missing required "
       "key limit"},
      {decode_limit, "history_runs", R"({"limit":5,"limit":6})", false,
       "invalid args `limit` for command `history_runs`: duplicate field `limit`"},
      {decode_limit, "history_runs", R"({"limit":7,"paths":"x","extra":1})", true, "7"},
      {decode_ids, "delete_trash_items", R"({"ids":[]})", true, "0"},
      {decode_ids, "delete_trash_items", R"({"ids":[1,"2"]})", false,
       "invalid args `ids` for command `delete_trash_items`: invalid type: string \"2\", expected "
       "i64"},
      {decode_ids, "delete_trash_items", R"({"ids":[1,1.5]})", false,
       "invalid args `ids` for command `delete_trash_items`: invalid type: floating point `1.5`"},
      {decode_ids, "delete_trash_items", R"({"ids":18446744073709551615})", false,
       "invalid args `ids` for command `delete_trash_items`: invalid type: integer"},
      {decode_ids, "delete_trash_items", R"({"ids":[9223372036854775808]})", false,
       "invalid args `ids` for command `delete_trash_items`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {decode_ids, "delete_trash_items", R"({"ids":[1,18446744073709551616]})", false,
       "invalid args `ids` for command `delete_trash_items`: invalid value: integer "
       "`18446744073709551616`, expected i64"},
      {decode_ids, "delete_trash_items", R"({"ids":[-9223372036854775809]})", false,
       "invalid args `ids` for command `delete_trash_items`: invalid value: integer "
       "`-9223372036854775809`, expected i64"},
      {decode_limit, "history_runs", R"({"limit":123456789012345678901234567890})", false,
       "invalid args `limit` for command `history_runs`: invalid value: integer "
       "`123456789012345678901234567890`, expected u32"},
      {decode_limit, "history_runs", R"({"limit":1e30})", false,
       "invalid args `limit` for command `history_runs`: invalid type: floating point `"},
      {decode_root, "config_import", R"({"root":18446744073709551616})", false,
       "invalid args `root` for command `config_import`: invalid type: integer "
       "`18446744073709551616`, expected a string"},
      {decode_root, "config_import", R"({})", true, "none"},
      {decode_root, "config_import", R"({"root":null})", true, "none"},
      {decode_root, "config_import", R"({"root":"D:\\Datos"})", true, "D:\\Datos"},
      {decode_root, "config_import", R"({"root":3})", false,
       "invalid args `root` for command `config_import`: invalid type: integer `3`, expected a "
       "string"},
      {decode_record, "cmd", R"({"rec":{"limit":3}})", true, "3"},
      {decode_record, "cmd", R"({"rec":[3]})", true, "3"},
      {decode_record, "cmd", R"({"rec":{"limit":200.0}})", false,
       "invalid args `rec` for command `cmd`: invalid type: floating point `200.0`, expected u32"},
      {decode_record, "cmd", R"({"rec":{"limit":3,"limit":4}})", false,
       "invalid args `rec` for command `cmd`: duplicate field `limit`"},
      {decode_record, "cmd", R"({"rec":{"other":3,"other":4,"limit":1}})", true, "1"},
      {decode_record, "cmd", R"({"rec":{}})", false,
       "invalid args `rec` for command `cmd`: missing field `limit`"},
      {decode_thresholds, "settings_save",
       R"({"thresholds":{"bigFileMb":500,"x":1,"lowSpaceGb":15,"bigInstallerMb":200,"bigProgramGb":1}})",
       true, "15,1,200,500"},
      {decode_thresholds, "settings_save", R"({"thresholds":[15,1,200,500]})", true,
       "15,1,200,500"},
      {decode_thresholds, "settings_save", R"({"thresholds":[15,1,0,500]})", true, "15,1,0,500"},
      {decode_thresholds, "settings_save", R"({"thresholds":[15,1,200]})", false,
       "invalid args `thresholds` for command `settings_save`: invalid length 3"},
      {decode_thresholds, "settings_save",
       R"({"thresholds":{"lowSpaceGb":15,"bigProgramGb":1,"bigInstallerMb":200}})", false,
       "invalid args `thresholds` for command `settings_save`: missing field `bigFileMb`"},
      {decode_thresholds, "settings_save", R"({"thresholds":[15.0,1,200,500]})", false,
       "invalid args `thresholds` for command `settings_save`: invalid type: floating point "
       "`15.0`, expected u64"},
      {decode_thresholds, "settings_save", R"({"thresholds":[-15,1,200,500]})", false,
       "invalid args `thresholds` for command `settings_save`: invalid value: integer `-15`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.payload));
    Answer answer = run(c.body, c.command, c.payload);
    // An ASSERT because the lines below read either the answer or the error, and reading the wrong
    // one would be undefined. It ends the test, so the rows after a mismatch do not run.
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? *answer : answer.error());
    if (c.ok) {
      EXPECT_EQ(*answer, c.text);
    } else {
      EXPECT_TRUE(answer.error().starts_with(c.text)) << answer.error();
    }
  }
}

// Two refusals that do not depend on the argument's value: a payload of raw bytes has no keys to
// look up, and a state has to be managed before a command can ask for it. The States here is
// empty.
TEST(ArgumentDecoding, BytesPayloadAndMissingStateAreRefusedBeforeTheBody) {
  States states;
  Payload bytes = Payload::bytes();
  Call call("history_runs", bytes, states, {});
  auto limit = call.arg<std::uint32_t>("limit", read_u32);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(),
            "invalid args `limit` for command `history_runs`: command history_runs expected a "
            "value for key limit but the IPC call used a bytes payload");
  auto paths = call.state<AppPaths>("paths");
  ASSERT_FALSE(paths);
  // Just the two names are checked, the state's and the command's, which leaves the wording of the
  // message free.
  EXPECT_NE(paths.error().find("paths"), std::string::npos);
  EXPECT_NE(paths.error().find("history_runs"), std::string::npos);
}

TEST(ArgumentDecoding, EnumerationsFromAStringOrAOneKeyObject) {
  // The order matters: read_variant answers with the index in this array, so "yearMonth" is 1 and
  // "none" is 2.
  constexpr std::array<std::string_view, 3> kSorting{"year", "yearMonth", "none"};
  auto read = [&](std::string_view text) {
    auto doc = JsonDoc::parse(text);
    EXPECT_TRUE(doc);
    return read_variant(JsonIn(*doc), "Sorting", kSorting);
  };
  EXPECT_EQ(read(R"("yearMonth")"), 1u);
  // In the object form the key is the variant and its value here is null, as the variant carries
  // no data.
  EXPECT_EQ(read(R"({"none":null})"), 2u);
  // Names match by exact case, and the message lists the accepted ones in the order of the array.
  EXPECT_EQ(read(R"("Year")").error(),
            "unknown variant `Year`, expected one of `year`, `yearMonth`, `none`");
  EXPECT_TRUE(read("3").error().starts_with("invalid type: integer `3`"));
}

}  // namespace
}  // namespace quib::commands
