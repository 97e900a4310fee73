// Install advice and automatic moves on the move tests' PC (library root D:\Biblioteca): when a
// queued program is tried, the space budget, and what stays queued or is dropped without a move.
#include "core/programs/automatic_moves.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "core/programs/program_records.h"
#include "core/programs/program_sizes.h"
#include "core/trash/trash_context.h"
#include "moves_test_support.h"
#include "platform/emulated/store_state.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using programs::PendingMove;

// A fixed moment handed to the code under test in place of the clock, so that ages can be tested
// to the second.
const auto kNow = *parse_rfc3339("2026-03-01T10:00:00Z");
// Ends in a separator because the tests append the program's key directly.
constexpr const char* kUserPrograms = "C:\\Users\\usuario\\AppData\\Local\\Programs\\";
constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// The queue stores times as whole Unix seconds. With kNow at 1772359200, ago(10s) is 1772359190.
std::int64_t ago(std::chrono::seconds age) {
  return std::chrono::duration_cast<std::chrono::seconds>((kNow - age).time_since_epoch()).count();
}

// A test fills the programs table and the queue, runs one pass with move(), and then compares
// three separate traces: what is still queued, the events written, and the folders on disk.
class AutomaticMovesTest : public MovesFixture {
 protected:
  // Aplicaciones only takes programs from administrators, below a folder only they may change:
  // the moves here run with those rights, into a library folder an administrator made.
  void SetUp() override {
    ASSERT_TRUE(os().files().set_security_descriptor_tree("D:\\Biblioteca", kProgramFilesAcl));
    pc_.pc().set_elevated(true);
  }
  // A 2 GiB per-user program with one file in its folder.
  void user_program(const std::string& key, std::uint64_t bytes = 2 * kMoveGiB) {
    pc_.write(kUserPrograms + key + "\\" + key + ".exe");
    // The size is only recorded in the row; the file is not made that large. The space test
    // therefore works with 2 GiB programs without writing them.
    add_program(key, key, kUserPrograms + key, bytes);
  }
  void queue(std::vector<PendingMove> moves) { ASSERT_TRUE(programs::save_pending_moves(db_, moves)); }
  void move(const std::vector<programs::UninstallEntry>& entries = {}) {
    auto context = trash::open_trash(db_);
    ASSERT_TRUE(context) << format_core_error(context.error());
    auto moved = programs::move_big_programs_automatically(db_, *context, "D:\\Biblioteca", "C:",
                                                          entries, kNow);
    // A pass that moves nothing is still a success: programs that wait or are dropped are not
    // reported as errors.
    ASSERT_TRUE(moved) << moved.error();
  }
  std::vector<PendingMove> pending() { return programs::load_pending_moves(db_); }
  // Ordered by id, so the rows also show in which order the programs were dealt with.
  Rows events() { return rows("SELECT tipo, nombre, detalle FROM programas_eventos ORDER BY id"); }
  bool moved(const std::string& key) {
    // Looks at the old path without following links. After a move a link stands there, and
    // following it would describe the new folder instead. The second check makes sure that the
    // program's file really arrived.
    auto st = os().files().stat(kUserPrograms + key, platform::Follow::NoLinks);
    return st && st->is_name_surrogate() &&
           pc_.exists(std::string(kApps) + "\\" + key + "\\" + key + ".exe");
  }
};

TEST_F(AutomaticMovesTest, AdviceForAProgramOutsideTheApplicationsFolder) {
  add_program("Foo", "Foo", "D:\\Juegos\\Foo", 5);
  add_program("Bar", "Bar", "D:\\Biblioteca\\Aplicaciones\\Bar", 5);
  add_program("Tienda", "Tienda", "E:\\Apps\\Tienda", 5, "tienda");
  // Only Foo earns advice. Bar is already in the applications folder, Tienda is a Store app, and
  // "Nadie" has no row and is passed over without an error.
  auto texts = programs::record_install_advice(db_, {"Foo", "Bar", "Tienda", "Nadie"}, "D:\\Biblioteca",
                                               "C:", kNow);
  ASSERT_TRUE(texts);
  const std::string advice = "Foo se ha instalado en D:\\Juegos\\Foo, fuera de D:\\Biblioteca\\Aplicaciones.";
  EXPECT_EQ(*texts, std::vector<std::string>{advice});
  // The event carries the same text that is returned, so both must change together.
  EXPECT_EQ(events(), (Rows{{"aviso", "Foo", advice}}));
}

TEST_F(AutomaticMovesTest, AQueuedProgramIsTriedFromFiveMinutesUntilTwoDays) {
  for (const char* key : {"Espera", "Lista", "Vieja", "Casi"}) user_program(key);
  // One second on each side of both limits. 299 s is too soon and 300 s (5 × 60) is tried; 172,799
  // s is still tried and 172,800 s (2 × 86,400) is too late.
  queue({{"Espera", ago(299s)}, {"Lista", ago(300s)}, {"Vieja", ago(172'800s)}, {"Casi", ago(172'799s)}});
  move();
  // "Vieja" leaves the queue without a move and, as the events below show, without a row to tell
  // of it.
  EXPECT_EQ(pending(), (std::vector<PendingMove>{{"Espera", ago(299s)}}));
  EXPECT_TRUE(moved("Lista"));
  EXPECT_TRUE(moved("Casi"));
  EXPECT_FALSE(moved("Vieja"));
  EXPECT_FALSE(moved("Espera"));
  EXPECT_EQ(events(), (Rows{{"movido", "Lista", "Traslado automático a D:"},
                            {"movido", "Casi", "Traslado automático a D:"}}));
}

TEST_F(AutomaticMovesTest, TheSpaceBudgetKeepsTheSecondBigProgramBack) {
  // D: gets 3 GiB free for two programs of 2 GiB: the first fits, and the 1 GiB left is too little
  // for the second.
  pc_.edit([](platform::emulated::PcConfig& config) {
    for (auto& drive : config.drives) {
      if (drive.letter == 'D') drive.free_bytes = 3 * kMoveGiB;
    }
  });
  user_program("Uno");
  user_program("Dos");
  queue({{"Uno", ago(400s)}, {"Dos", ago(400s)}});
  move();
  EXPECT_TRUE(moved("Uno"));
  EXPECT_FALSE(moved("Dos"));
  // "Dos" does not wait for space: it leaves the queue just as the moved one does.
  EXPECT_EQ(pending(), std::vector<PendingMove>{});
  EXPECT_EQ(events(), (Rows{{"movido", "Uno", "Traslado automático a D:"}}));
}

// A program moved automatically is shown where it is at once, and its last use stays the one
// it had: the move's copies are not a use.
TEST_F(AutomaticMovesTest, TheMovedRowIsUpdatedAtOnceAndKeepsItsLastUse) {
  user_program("Lista");
  const auto used = std::chrono::time_point_cast<platform::FileDuration>(
      *parse_rfc3339("2025-06-01T08:00:00Z"));
  const std::string exe = std::string(kUserPrograms) + "Lista\\Lista.exe";
  // The file and the row are given the same moment, so a later measurement that reads the file has
  // no reason of its own to change the row.
  ASSERT_TRUE(os().files().set_times(exe, std::nullopt, used, std::nullopt));
  exec(db_, "UPDATE programas SET ultimo_uso = '2025-06-01T08:00:00Z' WHERE clave = 'Lista'");
  const Rows before = rows("SELECT ultimo_uso FROM programas WHERE clave = 'Lista'");
  queue({{"Lista", ago(400s)}});
  move();
  ASSERT_TRUE(moved("Lista"));
  // The drive is read before any new measurement, so it was the move itself that updated the row.
  EXPECT_EQ(rows("SELECT unidad, ultimo_uso FROM programas WHERE clave = 'Lista'"),
            (Rows{{"D:", "2025-06-01T08:00:00Z"}}));
  // Measured again through its junction, it still has the same last use.
  ASSERT_TRUE(programs::measure_program_sizes(db_, kNow + 60s, programs::ForceMeasure::Yes));
  EXPECT_EQ(rows("SELECT ultimo_uso FROM programas WHERE clave = 'Lista'"), before);

  // A Store app moved to the library drive's package volume.
  platform::emulated::write_store_state(
      pc_.dir(), {{"packages", {platform::emulated::default_store_package("App")}},
                  {"volumes", {{{"PackageStorePath", "D:\\WindowsApps"}, {"IsOffline", false}}}}});
  add_program("store:App_8wekyb3d8bbwe", "App", "C:\\Program Files\\WindowsApps\\App", 2 * kMoveGiB,
              "tienda");
  queue({{"store:App_8wekyb3d8bbwe", ago(400s)}});
  move();
  EXPECT_EQ(rows("SELECT unidad FROM programas WHERE clave = 'store:App_8wekyb3d8bbwe'"), (Rows{{"D:"}}));
}

TEST_F(AutomaticMovesTest, WhatStaysQueuedAndWhatIsDroppedWithoutAMove) {
  struct Case {
    const char* name;
    // Run after the tables are emptied, so it has to create the program's row and whatever stands
    // in the way.
    std::function<void()> setup;
    std::vector<programs::UninstallEntry> entries;
    // True where the obstacle can pass, an app in use or a running process; false where the
    // program is given up.
    bool stays;
    Rows events;
  };
  programs::UninstallEntry inside;
  inside.key = "Plugin";
  // Another entry installed below App's own folder. The trailing blank is deliberate: the path
  // must still be recognised as lying inside.
  inside.install_location = std::string(kUserPrograms) + "App\\plugins ";
  const std::vector<Case> cases = {
      {"Store app in use",
       [&] {
         platform::emulated::write_store_state(
             pc_.dir(), {{"packages", {platform::emulated::default_store_package("App")}},
                         {"volumes", {{{"PackageStorePath", "D:\\WindowsApps"}, {"IsOffline", false}}}},
                         {"moveExtendedError", -2147009278}});  // 0x80073D02: in use
         add_program("App", "App", "C:\\Program Files\\WindowsApps\\App", 2 * kMoveGiB, "tienda");
         // The row is added under a plain key and then renamed, because the queue refers to Store
         // apps by their "store:" key.
         exec(db_, "UPDATE programas SET clave = 'store:App_8wekyb3d8bbwe' WHERE clave = 'App'");
       },
       {}, true, {}},
      {"folder shared with another entry", [&] { user_program("App"); }, {inside}, false, {}},
      {"Program Files", [&] {
         pc_.write("C:\\Program Files\\App\\App.exe");
         add_program("App", "App", "C:\\Program Files\\App", 2 * kMoveGiB);
       }, {}, false, {}},
      {"a process runs from it", [&] {
         user_program("App");
         run_process(std::string(kUserPrograms) + "App\\App.exe");
       }, {}, true, {}},
      {"the PowerShell probe fails", [&] {
         user_program("App");
         answer_tool(kPowerShell, {"-NoProfile", "-NonInteractive", "-Command", "*"}, 1);
       }, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so rows of the case before would otherwise mix with this
    // one's.
    exec(db_, "DELETE FROM programas");
    exec(db_, "DELETE FROM programas_eventos");
    c.setup();
    // Both names are pointers, so this compares addresses and not text. It is true only for the
    // first case, whose row has the "store:" key.
    const std::string key = c.name == cases[0].name ? "store:App_8wekyb3d8bbwe" : "App";
    queue({{key, ago(400s)}});
    move(c.entries);
    const std::vector<PendingMove> queued{{key, ago(400s)}};
    EXPECT_EQ(pending(), c.stays ? queued : std::vector<PendingMove>{});
    EXPECT_EQ(events(), c.events);
    // Whether the program waits or is dropped, no folder for it may be left in the applications
    // folder.
    EXPECT_FALSE(pc_.exists(std::string(kApps) + "\\App"));
  }
}

TEST(PendingMovesTest, TheStoredListAndItsPruning) {
  TestPc pc;
  // The folder must exist before the database file can be opened in it.
  pc.mkdirs("C:\\datos");
  auto db = db::open_database("C:\\datos\\quib.db");
  ASSERT_TRUE(db);
  // With nothing stored yet, the list is simply empty.
  EXPECT_EQ(programs::load_pending_moves(*db), std::vector<PendingMove>{});
  ASSERT_TRUE(programs::update_pending_moves(*db, {"A", "B"}, kNow - 10s));
  // Naming A again replaces its entry and puts it last with the new time, while B keeps the time
  // it had: 1772359190 against 1772359200.
  ASSERT_TRUE(programs::update_pending_moves(*db, {"A"}, kNow));
  EXPECT_EQ(scalar(*db, "SELECT valor FROM ajustes WHERE clave = 'programas_traslados_pendientes'"),
            R"([["B",1772359190],["A",1772359200]])");
  // An object, an entry without its time, a time with a fraction, and text that is not JSON. Each
  // reads as an empty list, not as an error.
  for (const char* bad : {"{}", R"([["A"]])", R"([["A",1.5]])", "no"}) {
    // Written directly to the setting, since the functions that save the list take typed entries
    // and could not produce these texts.
    ASSERT_TRUE(programs::write_setting_value(*db, programs::kPendingMovesKey, bad));
    EXPECT_EQ(programs::load_pending_moves(*db), std::vector<PendingMove>{}) << bad;
  }
}

}  // namespace
}  // namespace quib::test
