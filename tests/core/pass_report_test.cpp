// The maintenance pass report: its exact stored text, the strict reading of stored reports and
// the last report of each kind.
#include "core/maintenance/pass_report.h"

#include <gtest/gtest.h>

#include "core/settings/settings_store.h"
#include "db/db_test_support.h"

namespace quib::test {
namespace {

using maintenance::PassKind;
using maintenance::PassReport;

// The freed bytes, 5'000'000'000, exceed what 32 bits hold (4294967295), so a narrower field would
// show up in every test that uses this report. The angle quotes check that text beyond ASCII is
// stored as it is, not escaped.
PassReport sample() {
  return PassReport{"2025-03-30T10:00:00Z", true, 3, 2, 5'000'000'000, {"Primera.", "«Segunda»"}};
}

TEST(PassReportTest, IsWrittenCompactInItsKeyOrderAndReadsBack) {
  const std::string text = maintenance::serialize_pass_report(sample());
  // Compared as text, not parsed: a change of key order, spacing or escaping fails here even if
  // the report still reads back equal.
  EXPECT_EQ(text,
            "{\"at\":\"2025-03-30T10:00:00Z\",\"ran\":true,\"organized\":3,\"cleaned\":2,"
            "\"freedBytes\":5000000000,\"failures\":[\"Primera.\",\"«Segunda»\"]}");
  EXPECT_EQ(maintenance::deserialize_pass_report(text), sample());

  // Zeros and an empty list are still written out, because the reader refuses a report with a
  // missing field.
  PassReport idle{"2025-03-30T10:00:00Z", false, 0, 0, 0, {}};
  EXPECT_EQ(maintenance::serialize_pass_report(idle),
            "{\"at\":\"2025-03-30T10:00:00Z\",\"ran\":false,\"organized\":0,\"cleaned\":0,"
            "\"freedBytes\":0,\"failures\":[]}");
  // A failure text that is not UTF-8 does not stop the report from being written.
  PassReport broken = idle;
  // The byte 0xFF can't occur in UTF-8. It is stored as U+FFFD (EF BF BD), so this report doesn't
  // read back equal to the one written.
  broken.failures = {"ruta \xff rota"};
  EXPECT_EQ(maintenance::deserialize_pass_report(maintenance::serialize_pass_report(broken))
                ->failures,
            std::vector<std::string>{"ruta \xEF\xBF\xBD rota"});
}

TEST(PassReportTest, StoredTextsThatAreNotAReportAreRefused) {
  // The accepted baseline: most refused texts below differ from it in one detail, which is then
  // the cause of the refusal.
  const std::string full =
      R"({"at":"x","ran":true,"organized":1,"cleaned":1,"freedBytes":1,"failures":[]})";
  EXPECT_TRUE(maintenance::deserialize_pass_report(full));
  // Unknown keys are ignored, and the key order does not matter when reading.
  EXPECT_TRUE(maintenance::deserialize_pass_report(
      R"({"failures":[],"extra":1,"freedBytes":1,"cleaned":1,"organized":1,"ran":true,"at":"x"})"));
  struct Case {
    const char* text;
    // Null where only the refusal matters and the wording of the error is left open.
    const char* reason;
  };
  // Numbers are not coerced: 4294967296 is 2^32, one more than an unsigned 32-bit count holds, and
  // 1.0 is refused although it is whole. The values as a bare array, in the right order, are no
  // report either.
  const Case cases[] = {
      {R"({"at":"x","ran":true,"organized":1,"cleaned":1,"freedBytes":1})",
       "missing field `failures`"},
      {R"({"ran":true,"organized":1,"cleaned":1,"freedBytes":1,"failures":[]})",
       "missing field `at`"},
      {R"({"at":"x","ran":true,"ran":false,"organized":1,"cleaned":1,"freedBytes":1,"failures":[]})",
       "duplicate field `ran`"},
      {R"({"at":"x","ran":"true","organized":1,"cleaned":1,"freedBytes":1,"failures":[]})",
       nullptr},
      {R"({"at":"x","ran":true,"organized":-1,"cleaned":1,"freedBytes":1,"failures":[]})", nullptr},
      {R"({"at":"x","ran":true,"organized":4294967296,"cleaned":1,"freedBytes":1,"failures":[]})",
       nullptr},
      {R"({"at":"x","ran":true,"organized":1,"cleaned":1.0,"freedBytes":1,"failures":[]})", nullptr},
      {R"({"at":"x","ran":true,"organized":1,"cleaned":1,"freedBytes":1,"failures":[1]})", nullptr},
      {R"({"at":null,"ran":true,"organized":1,"cleaned":1,"freedBytes":1,"failures":[]})", nullptr},
      {R"(["x",true,1,1,1,[]])", nullptr},
      {"null", nullptr},
      {"", nullptr},
      {"{\"at\":\"x\"", nullptr},
  };
  for (const Case& c : cases) {
    auto read = maintenance::deserialize_pass_report(c.text);
    // Stops at the first text wrongly accepted, since a successful read has no error to compare
    // below.
    ASSERT_FALSE(read) << c.text;
    if (c.reason != nullptr) {
      EXPECT_EQ(read.error(), c.reason) << c.text;
    }
  }
}

class LastPassTest : public DbFixture {};

TEST_F(LastPassTest, EachKindReadsItsOwnKeyAndAnythingElseIsNoReport) {
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::normal), std::nullopt);
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::system_cleanup), std::nullopt);

  PassReport system = sample();
  // A different time makes the two reports unequal, so swapped keys would be noticed.
  system.at = "2025-03-30T04:00:00Z";
  ASSERT_TRUE(settings::set_setting(db_, "ultima_pasada", maintenance::serialize_pass_report(sample())));
  ASSERT_TRUE(settings::set_setting(db_, "ultima_limpieza_sistema",
                                    maintenance::serialize_pass_report(system)));
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::normal), sample());
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::system_cleanup), system);

  // Valid JSON that lacks fields replaces the good report, and reading doesn't fall back to the
  // earlier one.
  ASSERT_TRUE(settings::set_setting(db_, "ultima_pasada", R"({"at":"x","ran":true})"));
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::normal), std::nullopt);
  // Written with SQL to store a blob where the setting's text belongs.
  exec(db_, "UPDATE ajustes SET valor = x'00ff' WHERE clave = 'ultima_limpieza_sistema'");
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::system_cleanup), std::nullopt);
  // Goes last, since no setting can be read afterwards. A failed query gives the same empty answer
  // as a report never stored, so callers can't tell them apart.
  exec(db_, "DROP TABLE ajustes");
  EXPECT_EQ(maintenance::read_last_pass(db_, PassKind::normal), std::nullopt);
}

}  // namespace
}  // namespace quib::test
