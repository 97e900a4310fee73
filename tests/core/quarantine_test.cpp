// The purge of the previous system's quarantine: which dated items go, what is measured, a
// missing folder, a folder reached through a link, and a link swapped in during the delete.
#include "core/programs/quarantine.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "db/db_test_support.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

// Each test lays out files on the fixture's PC, runs the purge through one helper with a fixed
// clock, then checks the returned count, bytes and refusal reason against what is left on disk and
// in the database. SetUp must open the trash context first, since the purge works through it.
const auto kNow = *parse_rfc3339("2025-06-30T12:00:00Z");
constexpr const char* kQuarantine = "C:\\ProgramData\\Almacenamiento\\Cuarentena";

class QuarantineTest : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    auto opened = trash::open_trash(db_);
    ASSERT_TRUE(opened);
    context_ = std::move(*opened);
    // Uses the same instant that purge() passes as its own argument, so the context and the cutoff
    // agree on the time.
    context_.fixed_time = kNow;
  }
  programs::QuarantinePurge purge() {
    return programs::purge_previous_system_quarantine(context_, kQuarantine, kNow);
  }
  std::string item(const char* name) { return std::string(kQuarantine) + "\\" + name; }
  std::string runs() { return scalar(db_, "SELECT COUNT(*) FROM ejecuciones"); }
  trash::TrashContext context_;
};

TEST_F(QuarantineTest, ItemsDatedBeforeTheCutoffDayGo) {
  EXPECT_EQ(programs::previous_system_quarantine_dir(), kQuarantine);
  // With now at 2025-06-30 the cutoff day is 2025-05-31, thirty days back; an item dated on that
  // day stays and 2025-05-30 goes.
  pc_.write(item("2025-05-31"), "kept");
  pc_.write(item("2025-05-30\\a.txt"), "12345");
  pc_.write(item("2025-05-29"), "123");
  pc_.write(item("2025-05-01-copia"), "kept");
  pc_.write(item("notas"), "kept");
  // Shaped like a date and sorting before the cutoff, but February has no 30th, so it stays.
  pc_.write(item("2025-02-30"), "no such day");
  // Two items went, a folder holding 5 bytes and a file of 3, which makes 8.
  EXPECT_EQ(purge(), (programs::QuarantinePurge{2, 8, std::nullopt}));
  for (const char* kept : {"2025-05-31", "2025-05-01-copia", "notas", "2025-02-30"}) {
    EXPECT_TRUE(pc_.exists(item(kept))) << kept;
  }
  EXPECT_FALSE(pc_.exists(item("2025-05-30")));
  EXPECT_FALSE(pc_.exists(item("2025-05-29")));
  EXPECT_EQ(query_rows(db_, "SELECT descripcion, origen, errores FROM ejecuciones"),
            (Rows{{"Cuarentena del sistema anterior", "mantenimiento", "0"}}));
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM acciones WHERE tipo = 'borrar_temporal' AND estado = 'hecha'"), "2");
}

TEST_F(QuarantineTest, NothingToDoOpensNoRun) {
  EXPECT_EQ(purge(), programs::QuarantinePurge{});
  pc_.write(item("notas"), "kept");
  EXPECT_EQ(purge(), programs::QuarantinePurge{});
  EXPECT_EQ(runs(), "0");
}

TEST_F(QuarantineTest, AQuarantineReachedThroughALinkIsNotTrusted) {
  // Old enough to be purged, so only the refusal of the link keeps it.
  pc_.write("C:\\Otro\\2025-01-01", "not the quarantine's");
  pc_.mkdirs("C:\\ProgramData\\Almacenamiento");
  ASSERT_TRUE(os().files().create_junction(kQuarantine, "C:\\Otro"));
  EXPECT_EQ(purge(), (programs::QuarantinePurge{0, 0, std::string(programs::kUntrustedQuarantine)}));
  EXPECT_TRUE(pc_.exists("C:\\Otro\\2025-01-01"));
  EXPECT_EQ(runs(), "0");
}

TEST_F(QuarantineTest, AnElevatedDeleteNeverFollowsALinkSwappedInOnTheWay) {
  context_.elevated = true;
  pc_.write(item("2025-01-01"), "old");
  // Matches the tail of the quarantine path, so after the swap the same path text leads here.
  pc_.write("C:\\Otro\\Cuarentena\\2025-01-01", "not the quarantine's");
  // Runs just before the first DeleteFile, when the purge has already chosen its item.
  pc_.pc().faults().run_before_next("DeleteFile", [] {
    ASSERT_TRUE(os().files().rename("C:\\ProgramData\\Almacenamiento", "C:\\ProgramData\\Viejo"));
    ASSERT_TRUE(os().files().create_junction("C:\\ProgramData\\Almacenamiento", "C:\\Otro"));
  });
  purge();
  EXPECT_TRUE(pc_.exists("C:\\Otro\\Cuarentena\\2025-01-01"));
}

}  // namespace
}  // namespace quib::test
