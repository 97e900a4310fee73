// The inventory refresh on small scans: the first refresh, installs and uninstalls as events,
// the previous system's lists, the columns taken from an entry, a failed Store listing, and the
// rollback of a failing call.
#include "core/programs/inventory_refresh.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "db/db_test_support.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using programs::UnreadSources;
using programs::UninstallEntry;

// Base of each expected time below. The tests add offsets to it, so kNow + 60s is stored as
// 10:01:00Z. The limits checked further down are 30, 60 and 180 days, each tried at or near its
// exact second.
const auto kNow = *parse_rfc3339("2026-03-01T10:00:00Z");
// The lists of the previous system are written straight into this folder. Its accented letter also
// takes a non-ASCII path through the reading.
constexpr const char* kPrevious = "C:\\Biblioteca\\Sistema gestión almacenamiento";

// Sets only the key, the name and perhaps the location. Date, size and uninstall command stay at
// their defaults, so a test that needs them fills them in afterwards.
UninstallEntry desktop(std::string key, std::string name,
                       std::optional<std::string> location = std::nullopt) {
  UninstallEntry entry;
  entry.key = std::move(key);
  entry.display_name = std::move(name);
  entry.install_location = std::move(location);
  return entry;
}

// The key gets the prefix "store:", so family "S_1" is found in the table as "store:S_1". The
// is_store flag is what the tests see back as origin "tienda" instead of "escritorio".
UninstallEntry store_app(std::string family, std::string name) {
  UninstallEntry entry = desktop("store:" + family, std::move(name));
  entry.is_store = true;
  return entry;
}

class InventoryRefreshTest : public ::testing::Test {
 protected:
  InventoryRefreshTest()
      : pc_([](platform::emulated::PcConfig& config) {
          // Drive D: is added for the test with a junction to another drive; the D: expected in
          // the column unidad depends on it.
          platform::emulated::DriveConfig d;
          d.letter = 'D';
          d.serial = 0x1B2C3D4E;
          d.total_bytes = d.free_bytes = 1ull << 36;
          config.drives.push_back(d);
        }) {}
  void SetUp() override {
    pc_.mkdirs("C:\\datos");
    auto opened = db::open_database("C:\\datos\\quib.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
  }
  // For calls that must succeed. A failure is reported without ending the test, and an empty
  // change set comes back so that the later checks still run. A test that expects the failure
  // calls refresh_program_inventory itself.
  programs::InventoryChanges refresh(const std::vector<UninstallEntry>& entries,
                                     std::chrono::system_clock::time_point now = kNow,
                                     const UnreadSources& unread = {},
                                     std::optional<std::string> previous = std::nullopt) {
    auto changes = programs::refresh_program_inventory(db_, entries, unread, now, previous);
    EXPECT_TRUE(changes) << changes.error().text();
    return changes ? *changes : programs::InventoryChanges{};
  }
  // Events come in the order they were inserted, so back() is the newest. Program rows are sorted
  // by key instead, with capitals before small letters: "A", "B", "store:S_1". The row indexes
  // used in the tests rely on that. A NULL column is read as the text "NULL".
  Rows events() { return query_rows(db_, "SELECT tipo, nombre, detalle FROM programas_eventos ORDER BY id"); }
  Rows rows(const std::string& columns) {
    return query_rows(db_, "SELECT " + columns + " FROM programas ORDER BY clave");
  }

  // The machine is declared before the database, so it is destroyed after it: the database closes
  // while the machine holding its file still exists.
  TestPc pc_;
  db::Database db_;
};

TEST_F(InventoryRefreshTest, FirstRefreshThenInstallsAndUninstalls) {
  // The first refresh without previous lists only sets the baseline. Both programs get a row, but
  // nothing counts as installed and no event is written. Its time goes into the setting
  // programas_importados.
  std::vector<UninstallEntry> scan{desktop("A", "Alfa"), store_app("S_1", "Tienda")};
  EXPECT_EQ(refresh(scan), programs::InventoryChanges{});
  EXPECT_EQ(rows("clave, origen, visto_en, desinstalado_en"),
            (Rows{{"A", "escritorio", "2026-03-01T10:00:00Z", "NULL"},
                  {"store:S_1", "tienda", "2026-03-01T10:00:00Z", "NULL"}}));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'programas_importados'"),
            "2026-03-01T10:00:00Z");

  // The location arrives as registry text may hold it: blanks around it, quotes, and two trailing
  // backslashes inside them. Both the row and the event must show the bare path.
  scan.push_back(desktop("B", "Beta", " \"C:\\Program Files\\Beta\\\\\" "));
  // The two change lists hold different things: installed has the key, "B", while uninstalled
  // further down has the display name, "Beta".
  EXPECT_EQ(refresh(scan, kNow + 60s).installed, std::vector<std::string>{"B"});
  EXPECT_EQ(events(), (Rows{{"instalado", "Beta", "C:\\Program Files\\Beta"}}));
  EXPECT_EQ(rows("ruta")[1][0], "C:\\Program Files\\Beta");

  // Index 2 is Beta, appended after the two programs of the first scan.
  scan.erase(scan.begin() + 2);
  EXPECT_EQ(refresh(scan, kNow + 120s).uninstalled, std::vector<std::string>{"Beta"});
  EXPECT_EQ(events().back(), (std::vector<std::string>{"desinstalado", "Beta", "NULL"}));
  EXPECT_EQ(scalar(db_, "SELECT desinstalado_en FROM programas WHERE clave = 'B'"), "2026-03-01T10:02:00Z");
}

TEST_F(InventoryRefreshTest, AFailedStoreListingUninstallsNoStoreApp) {
  refresh({desktop("A", "Alfa"), store_app("S_1", "Tienda")});
  // The second field of UnreadSources says that the Store could not be listed. The app's absence
  // then proves nothing, so its row stays without an uninstall date.
  EXPECT_EQ(refresh({desktop("A", "Alfa")}, kNow + 60s, UnreadSources{{}, true}),
            programs::InventoryChanges{});
  EXPECT_EQ(scalar(db_, "SELECT desinstalado_en IS NULL FROM programas WHERE clave = 'store:S_1'"), "1");
  EXPECT_TRUE(events().empty());
  // A listing that answered without the app does uninstall it.
  EXPECT_EQ(refresh({desktop("A", "Alfa")}, kNow + 120s).uninstalled, std::vector<std::string>{"Tienda"});
}

TEST_F(InventoryRefreshTest, PreviousSystemListsAreTakenOverOnce) {
  // This list starts with a UTF-8 byte order mark, is a single object instead of an array, and has
  // a field nobody knows. It must be read all the same.
  pc_.write(std::string(kPrevious) + "\\.programas.json",
            "\xEF\xBB\xBF{\"Clave\": \"K\", \"Nombre\": \"Viejo\", \"Ruta\": \"\\\"C:\\\\Viejo\\\"\", \"Otra\": 1}");
  // The limit is 30 days before kNow, 2026-01-30T10:00:00Z. The first "Justo", 11:00 at +01:00, is
  // exactly that instant and is kept; "Tarde" is one second older and is dropped. A future date is
  // kept, the second "Justo" loses to the first, and "ayer" is no date.
  pc_.write(std::string(kPrevious) + "\\desinstalados_recientes.json",
            R"([{"Nombre": "Justo", "Fecha": "2026-01-30T11:00:00+01:00"},
                {"Nombre": "Tarde", "Fecha": "2026-01-30T09:59:59Z"},
                {"Nombre": "Futuro", "Fecha": "2026-03-02T00:00:00Z"},
                {"Nombre": "Justo", "Fecha": "2026-02-20T00:00:00Z", "Ruta": "C:\\J"},
                {"Nombre": "Roto", "Fecha": "ayer"}])");
  // With a baseline from the previous system, even the first refresh can tell what is new. K was
  // in the list and N was not, so only N is an install. The Store app was not listed either, yet
  // it causes no event.
  auto changes = refresh({desktop("K", "Viejo"), desktop("N", "Nuevo"), store_app("S_1", "Tienda")},
                         kNow, UnreadSources{}, std::string(kPrevious));
  EXPECT_EQ(changes.installed, std::vector<std::string>{"N"});
  EXPECT_EQ(events(), (Rows{{"instalado", "Nuevo", "NULL"}}));
  // K's path is NULL because the registry entry has none, and it replaces the path the list gave.
  // Recent uninstalls have no key of their own, so theirs is made from the name, as in
  // "referencia:Justo".
  EXPECT_EQ(rows("clave, origen, visible, ruta, desinstalado_en"),
            (Rows{{"K", "escritorio", "1", "NULL", "NULL"},
                  {"N", "escritorio", "1", "NULL", "NULL"},
                  {"referencia:Futuro", "referencia", "1", "NULL", "2026-03-02T00:00:00Z"},
                  {"referencia:Justo", "referencia", "1", "NULL", "2026-01-30T10:00:00Z"},
                  {"store:S_1", "tienda", "1", "NULL", "NULL"}}));
  // Before the registry entry took it over, K was the hidden reference row: still without the
  // columns only an insert sets.
  EXPECT_EQ(rows("visto_en, tamano_aprox")[0], (std::vector<std::string>{"NULL", "0"}));
}

TEST_F(InventoryRefreshTest, AReferenceRowWithoutEntryIsHiddenAndGoesWithoutEvent) {
  pc_.write(std::string(kPrevious) + "\\.programas.json",
            R"([{"Clave": "K", "Nombre": "Viejo", "Ruta": "\"C:\\Viejo\""}, {"Nombre": "sin clave"}])");
  refresh({desktop("N", "Nuevo")}, kNow, UnreadSources{}, std::string(kPrevious));
  // K is in the list but not in the scan: its row stays hidden and is marked uninstalled at the
  // time of this refresh. The only event is the install of N. The record without a key is skipped.
  EXPECT_EQ(rows("clave, origen, visible, ruta, desinstalado_en"),
            (Rows{{"K", "referencia", "0", "C:\\Viejo", "2026-03-01T10:00:00Z"},
                  {"N", "escritorio", "1", "NULL", "NULL"}}));
  EXPECT_EQ(events(), (Rows{{"instalado", "Nuevo", "NULL"}}));
}

TEST_F(InventoryRefreshTest, MalformedListsImportNothing) {
  // In order: no records, a name that is a number, a repeated key, and a byte that cannot occur in
  // UTF-8.
  const char* lists[] = {"[]", "[{\"Clave\": \"K\", \"Nombre\": 3}]",
                         "{\"Clave\": \"K\", \"Clave\": \"L\", \"Nombre\": \"x\"}", "\xFF"};
  for (const char* list : lists) {
    // The settings are emptied as well, since they hold the mark of the first import; each list
    // must meet a first refresh.
    exec(db_, "DELETE FROM programas; DELETE FROM ajustes; DELETE FROM programas_eventos");
    pc_.write(std::string(kPrevious) + "\\.programas.json", list);
    // This second list is well formed and its date is only a day old, yet nothing of it is
    // imported either: without a usable program list the previous system is left aside as a whole.
    pc_.write(std::string(kPrevious) + "\\desinstalados_recientes.json",
              R"({"Nombre": "Reciente", "Fecha": "2026-02-28T00:00:00Z"})");
    auto changes = refresh({desktop("N", "Nuevo")}, kNow, UnreadSources{}, std::string(kPrevious));
    EXPECT_TRUE(changes.installed.empty()) << list;  // no baseline
    EXPECT_EQ(rows("clave"), (Rows{{"N"}})) << list;
  }
}

TEST_F(InventoryRefreshTest, ColumnsTakenFromAnEntry) {
  pc_.mkdirs("D:\\Aplicaciones\\X");
  pc_.mkdirs("C:\\Apps");
  ASSERT_TRUE(os().files().create_junction("C:\\Apps\\X", "D:\\Aplicaciones\\X"));
  UninstallEntry junction = desktop("J", "Enlazado", "C:\\Apps\\X");
  // The eight digits are trimmed and split into 4-2-2 without a look at the calendar, so month 13
  // passes through. The size goes from KB to bytes: 3 * 1024 = 3072.
  junction.install_date = " 20241301 ";
  junction.estimated_size_kb = 3;
  // A location inside C:\Windows does not decide the drive: D: comes from the program in the
  // uninstall command, which also gives the icon. The date already has dashes, so it is not eight
  // digits and becomes NULL.
  UninstallEntry windows = desktop("W", "Bajo Windows", "C:\\Windows\\W");
  windows.install_date = "2024-01-13";
  windows.uninstall_string = "\"D:\\W\\unins.exe\" /S";
  UninstallEntry msi = desktop("M", "Msi");
  // A command without a full path yields neither drive nor icon.
  msi.uninstall_string = "MsiExec.exe /X{1}";
  refresh({junction, windows, msi});
  EXPECT_EQ(rows("clave, ruta, unidad, instalado_en, tamano, icono"),
            (Rows{{"J", "C:\\Apps\\X", "D:", "2024-13-01", "3072", "NULL"},
                  {"M", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  {"W", "C:\\Windows\\W", "D:", "NULL", "NULL", "D:\\W\\unins.exe"}}));
  // The measurement survives only an unchanged folder.
  exec(db_, "UPDATE programas SET medido_en = 'x'");
  // Only J changes folder, so only its row, the first by key, loses the measurement.
  junction.install_location = "C:\\Apps\\Y";
  refresh({junction, windows, msi}, kNow + 60s);
  EXPECT_EQ(rows("medido_en"), (Rows{{"NULL"}, {"x"}, {"x"}}));
}

TEST_F(InventoryRefreshTest, AFailingEventInsertLeavesTheTableAsItWas) {
  refresh({desktop("A", "Alfa")});
  const Rows before = rows("*");
  // The trigger lets the program rows be written and fails at the event for Beta. The new name of
  // A and the new row B must then both be undone, which the comparison of all columns shows.
  exec(db_, "CREATE TRIGGER no_events BEFORE INSERT ON programas_eventos "
            "BEGIN SELECT RAISE(ABORT, 'sin eventos'); END");
  auto failed = programs::refresh_program_inventory(db_, {desktop("A", "Alfa 2"), desktop("B", "Beta")},
                                                    UnreadSources{}, kNow + 60s, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "sin eventos");
  EXPECT_EQ(rows("*"), before);
}

TEST_F(InventoryRefreshTest, OldRowsAndEventsArePruned) {
  refresh({desktop("A", "Alfa"), desktop("B", "Beta")});
  refresh({desktop("A", "Alfa")}, kNow + 60s);
  // B was uninstalled at kNow + 60s. Exactly 60 days (5,184,000 s) later its row is still there;
  // one second more and it goes.
  refresh({desktop("A", "Alfa")}, kNow + 60s + 5'184'000s);
  EXPECT_EQ(rows("clave"), (Rows{{"A"}, {"B"}}));
  refresh({desktop("A", "Alfa")}, kNow + 61s + 5'184'000s);
  EXPECT_EQ(rows("clave"), (Rows{{"A"}}));
  // The event outlives the row it tells of: it stays past 60 days and is gone one second after 180
  // days (15,552,000 s).
  EXPECT_EQ(events().size(), 1u);
  refresh({desktop("A", "Alfa")}, kNow + 61s + 15'552'000s);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace quib::test
