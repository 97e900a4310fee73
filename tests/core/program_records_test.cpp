// The program event history: repeats folded by time, kind and name key, the CHECK refusal, the
// merged installations log, and the settings reader that never fails.
#include "core/programs/program_records.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "db/db_test_support.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using programs::ProgramEvent;

// Base instant of these tests: other times are offsets from it, so kT0 + 20min reads back as
// 10:20:00Z.
const auto kT0 = *parse_rfc3339("2026-03-01T10:00:00Z");

class ProgramRecordsTest : public DbFixture {
 protected:
  // Insertion order, so back() is the row added last even when its date is older. A null detail
  // reads as the text "NULL".
  Rows events() { return query_rows(db_, "SELECT fecha, tipo, nombre, detalle FROM programas_eventos ORDER BY id"); }
};

TEST_F(ProgramRecordsTest, RepeatsWithinTenMinutesAreStoredOnce) {
  struct Case {
    std::chrono::seconds apart;
    const char* second_name;
    std::size_t rows;
  };
  // The limit is exclusive: 599 s apart folds, 600 s is stored. The distance counts both ways, so
  // an event dated 599 s earlier folds too. Names are compared by key, which ignores case,
  // repeated blanks and a bracketed suffix, while one extra letter makes another program.
  const Case cases[] = {
      {599s, "Foo Viewer (x64)", 1},
      {600s, "Foo Viewer (x64)", 2},
      {-599s, "foo   VIEWER", 1},
      {599s, "Foo Viewers", 2},
  };
  for (const Case& c : cases) {
    // Each case needs an empty table. The last one leaves its two rows behind, and the count of
    // three after the loop builds on them.
    exec(db_, "DELETE FROM programas_eventos");
    ASSERT_TRUE(programs::add_program_event(db_, kT0, "instalado", "Foo Viewer", std::nullopt));
    ASSERT_TRUE(programs::add_program_event(db_, kT0 + c.apart, "instalado", c.second_name, "C:\\X"));
    EXPECT_EQ(events().size(), c.rows) << c.apart.count() << " " << c.second_name;
  }
  // Another kind is never a repeat.
  ASSERT_TRUE(programs::add_program_event(db_, kT0, "desinstalado", "Foo Viewer", std::nullopt));
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(events().back(), (std::vector<std::string>{"2026-03-01T10:00:00Z", "desinstalado", "Foo Viewer", "NULL"}));
}

TEST_F(ProgramRecordsTest, OnlyTheFiftyNewestOfAKindBlockARepeat) {
  ASSERT_TRUE(programs::add_program_event(db_, kT0, "aviso", "Foo", std::nullopt));
  // The numbers give the fillers distinct keys, so none folds into another and all fifty are
  // stored after Foo.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(programs::add_program_event(db_, kT0 + std::chrono::seconds(i), "aviso",
                                            "Otro " + std::to_string(i), std::nullopt));
  }
  // At 300 s this Foo would fold by time alone, but the fifty fillers have pushed the first one
  // out of the rows compared: 1 + 50 + 1 = 52.
  ASSERT_TRUE(programs::add_program_event(db_, kT0 + 300s, "aviso", "Foo", std::nullopt));
  EXPECT_EQ(events().size(), 52u);
}

TEST_F(ProgramRecordsTest, UnparsableTimesAndBlankNames) {
  exec(db_, "INSERT INTO programas_eventos (fecha, tipo, nombre) VALUES ('ayer', 'resto', 'Foo')");
  // Blocked only by a byte-equal fecha: the stored text "ayer" never equals a formatted time.
  ASSERT_TRUE(programs::add_program_event(db_, kT0, "resto", "Foo", std::nullopt));
  EXPECT_EQ(events().size(), 2u);
  // Dates that cannot be parsed still match when their text is identical, and the names match by
  // key.
  EXPECT_TRUE(programs::same_program_event({"ayer", "resto", "Foo", {}}, {"ayer", "resto", "foo", {}}));
  // A name of blanks has the empty key and repeats nothing.
  ASSERT_TRUE(programs::add_program_event(db_, kT0, "resto", "  ", std::nullopt));
  // Same time, kind and name as the row before, yet it is stored: two rows become four.
  ASSERT_TRUE(programs::add_program_event(db_, kT0, "resto", "  ", std::nullopt));
  EXPECT_EQ(events().size(), 4u);
  // The no-break space counts as a blank, and both trailing bracketed groups are dropped, not just
  // the last.
  EXPECT_EQ(programs::event_name_key(" Foo\u00A0 Viewer (64 bits) (x)"), "foo viewer");
}

TEST_F(ProgramRecordsTest, AKindOutsideTheCheckListIsADatabaseError) {
  auto added = programs::add_program_event(db_, kT0, "otro", "Foo", std::nullopt);
  ASSERT_FALSE(added);
  // Only the start of the message is compared, so the rest of the list of kinds can change without
  // breaking this test.
  EXPECT_TRUE(added.error().text().starts_with("CHECK constraint failed: tipo IN ('instalado'"))
      << added.error().text();
  EXPECT_TRUE(events().empty());
}

TEST_F(ProgramRecordsTest, InstallationsMergeRepeatsKeepingTheNewestAndTheLongerName) {
  ASSERT_TRUE(programs::add_program_event(db_, kT0, "instalado", "Foo (x64)", std::nullopt));
  ASSERT_TRUE(programs::add_program_event(db_, kT0 + 20min, "aviso", "Foo", "Mejor en D:"));
  ASSERT_TRUE(programs::add_program_event(db_, kT0 + 30min, "desinstalado", "Bar", std::nullopt));
  // Stored directly: add_program_event would fold it.
  exec(db_, "INSERT INTO programas_eventos (fecha, tipo, nombre, detalle) VALUES "
            "('2026-03-01T10:02:00Z', 'instalado', 'Foo', 'C:\\Foo')");
  auto list = programs::list_installations(db_);
  ASSERT_TRUE(list) << list.error().text();
  // The two Foo rows become one: date and detail from the 10:02 row, the longer name from the
  // 10:00 row. The "aviso" row is left out, though it shares Foo's key.
  EXPECT_EQ(*list, (std::vector<ProgramEvent>{
                       {"2026-03-01T10:02:00Z", "instalado", "Foo (x64)", "C:\\Foo"},
                       {"2026-03-01T10:30:00Z", "desinstalado", "Bar", std::nullopt},
                   }));
  auto recent = programs::list_program_events(db_, 2, std::nullopt);
  ASSERT_TRUE(recent);
  // Four rows are stored, so two shows the limit at work.
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[1].kind, "desinstalado");
  // A failed query must come back as an error, not as an empty list. Keep this last, since the
  // reads above need the table.
  exec(db_, "DROP TABLE programas_eventos");
  EXPECT_FALSE(programs::list_installations(db_));
}

TEST_F(ProgramRecordsTest, SettingsAndRowReads) {
  EXPECT_EQ(programs::read_setting_value(db_, "falta"), std::nullopt);
  ASSERT_TRUE(programs::write_setting_value(db_, "programas_importados", "1"));
  EXPECT_EQ(programs::read_setting_value(db_, "programas_importados"), "1");
  // An unreadable value is none, never an error.
  exec(db_, "INSERT INTO ajustes VALUES ('blob', x'00ff')");
  EXPECT_EQ(programs::read_setting_value(db_, "blob"), std::nullopt);

  exec(db_, "INSERT INTO programas (clave, nombre, ruta, visible) VALUES ('k', 'Foo', 'C:\\Foo', 0)");
  EXPECT_EQ(*programs::program_visibility(db_, "k"), (programs::ProgramVisibility{"Foo", false}));
  // The insert sets neither of the last two fields, so they show what a row without them reads as:
  // none and "escritorio".
  EXPECT_EQ(*programs::query_program_summary_row(db_, "k"),
            (programs::ProgramSummaryRow{"Foo", 0, "C:\\Foo", std::nullopt, "escritorio"}));
  // An unknown key gives no result, rather than a row of defaults.
  EXPECT_FALSE(programs::program_visibility(db_, "otra"));
  EXPECT_FALSE(programs::query_program_summary_row(db_, "otra"));
}

}  // namespace
}  // namespace quib::test
