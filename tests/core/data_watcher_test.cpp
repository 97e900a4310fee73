// The database watcher: which sections each kind of change reports, one cycle at a time.
#include "core/changes/data_watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open.h"
#include "support/test_pc.h"

namespace quib::changes {
namespace {

using platform::emulated::DriveConfig;
using platform::emulated::PcConfig;
using Sections = std::vector<std::string>;

constexpr std::string_view kDbPath =
    "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
constexpr std::uint64_t kGiB = 1ULL << 30;

// Prepares a PC with an unplugged USB drive and a database with its profile row, both before a
// test creates its watcher, so none of this counts as a change.
class DataWatcherTest : public ::testing::Test {
 protected:
  DataWatcherTest()
      : pc_([](PcConfig& config) {
          // Starts above the low-space line, so that the later drop to 14 GiB crosses it.
          config.drives[0].free_bytes = 16 * kGiB;
          DriveConfig usb;
          usb.letter = 'F';
          usb.type = platform::DriveType::Removable;
          usb.label = "USB";
          usb.file_system = "FAT32";
          usb.serial = 0x1234ABCD;
          usb.total_bytes = 32 * kGiB;
          usb.free_bytes = 10 * kGiB;
          // The drive is described in full but absent; a test plugs it in by turning this one
          // flag.
          usb.present = false;
          config.drives.push_back(usb);
        }) {
    pc_.mkdirs("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop");
    auto db = db::open_database(kDbPath);
    // EXPECT and not ASSERT, because the ASSERT macros return from the function and can't be used
    // in a constructor.
    EXPECT_TRUE(db);
    // The tests update this row by its id; without it their UPDATE statements would match nothing
    // and there would be no change to report.
    EXPECT_TRUE(
        db->execute("INSERT INTO perfil (id, carpeta_raiz, creado_en) "
                    "VALUES (1, 'D:\\', '2024-01-01T00:00:00Z')"));
  }

  // Opens a connection of its own for each statement, so the watcher sees the change as it would
  // one from another process. A failed ASSERT leaves this helper, not the test that called it.
  void sql(db::Sql statement) {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute(statement));
  }

  test::TestPc pc_;
};

TEST_F(DataWatcherTest, ItsConnectionGoesThroughThePlatform) {
  // The braces matter: with parentheses this line would declare a function.
  DataChangeWatcher watcher{std::string(kDbPath)};
  // Its open meets the PC's failure like any file's: no connection in this cycle, nothing read.
  pc_.pc().faults().fail_next("CreateFile", 1, win::kAccessDenied);
  EXPECT_EQ(watcher.cycle(), Sections{});
  // The failure has been used up, which shows that the watcher's open went through the platform.
  EXPECT_FALSE(pc_.pc().faults().pending("CreateFile"));
  // Written before the watcher has a connection, so it belongs to the baseline of the next cycle
  // and is not reported.
  sql("INSERT INTO ajustes (clave, valor) VALUES ('avisos', '0')");
  EXPECT_EQ(watcher.cycle(), Sections{});  // opened now: its baseline
  sql("UPDATE ajustes SET valor = '1' WHERE clave = 'avisos'");
  EXPECT_EQ(watcher.cycle(), (Sections{"settings"}));
}

TEST_F(DataWatcherTest, ReportsTheSectionsOfEachChange) {
  DataChangeWatcher watcher{std::string(kDbPath)};
  EXPECT_EQ(watcher.cycle(), Sections{});  // the baseline

  // A drive more changes the list itself, hence devices as well as storage; the new label below
  // leaves the list's identity alone and reports storage.
  pc_.edit([](PcConfig& c) { c.drive('F')->present = true; });
  EXPECT_EQ(watcher.cycle(), (Sections{"devices", "storage"}));

  pc_.edit([](PcConfig& c) { c.drive('F')->label = "Fotos"; });
  EXPECT_EQ(watcher.cycle(), (Sections{"storage"}));

  // From 16 to 14 GiB the system drive crosses the low-space line, which adds settings. The next
  // step to 13 GiB stays below it, so storage comes alone.
  pc_.edit([](PcConfig& c) { c.drive('C')->free_bytes = 14 * kGiB; });
  EXPECT_EQ(watcher.cycle(), (Sections{"settings", "storage"}));

  pc_.edit([](PcConfig& c) { c.drive('C')->free_bytes = 13 * kGiB; });
  EXPECT_EQ(watcher.cycle(), (Sections{"storage"}));

  // The maintenance hour reports no section, although it lies in the same row as the root folder,
  // whose change does.
  sql("UPDATE perfil SET hora_mantenimiento = '05:30' WHERE id = 1");
  EXPECT_EQ(watcher.cycle(), Sections{});

  sql("INSERT INTO ajustes (clave, valor) VALUES ('avisos', '0')");
  EXPECT_EQ(watcher.cycle(), (Sections{"settings"}));

  // The section depends on the key: this one, in the same table as avisos, gives backup and not
  // settings.
  sql("INSERT INTO ajustes (clave, valor) VALUES ('disco_copia', '{}')");
  EXPECT_EQ(watcher.cycle(), (Sections{"backup"}));

  // Nothing has changed since the last cycle, so what was reported once is not reported again.
  EXPECT_EQ(watcher.cycle(), Sections{});
}

// Each setting, folder and row that the organization overview reads reports "organization",
// whoever writes it (the assistant's card, the wizard, another process).
TEST_F(DataWatcherTest, ReportsEveryChangeTheOrganizationScreenShows) {
  DataChangeWatcher watcher{std::string(kDbPath)};
  EXPECT_EQ(watcher.cycle(), Sections{});
  // The rows run in order on one database and one watcher. The last UPDATE of carpetas needs the
  // folder inserted just before it, and the UPDATE of actuar_en_carpetas_reales needs a row that a
  // new database already has.
  const std::vector<std::pair<db::Sql, Sections>> cases{
      {"INSERT INTO ajustes (clave, valor) VALUES ('movil', 'iphone')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('quitar_restos', '0')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('programas_sin_uso', '0')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('apartar_capturas', '0')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('documentos_sueltos', '0')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('repetidos_semanales', '0')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('repartir_espacio', '1')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('aprendido_reglas', '{}')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('carpetas_fotos', '{mes}')", {"organization"}},
      {"INSERT INTO ajustes (clave, valor) VALUES ('orden_fotos', 'none')", {"organization"}},
      {"UPDATE ajustes SET valor = '1' WHERE clave = 'actuar_en_carpetas_reales'",
       {"settings", "organization"}},
      {"UPDATE perfil SET carpeta_raiz = 'E:\\' WHERE id = 1", {"settings", "organization"}},
      {"INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('C:\\Users\\usuario\\Documents', "
       "'entrada', 1)",
       {"organization"}},
      {"UPDATE carpetas SET vigilada = 0", {"organization"}},
      {"INSERT INTO carpetas (ruta, tipo) VALUES ('C:\\Otra', 'otra')", {}},
  };
  for (const auto& [statement, sections] : cases) {
    sql(statement);
    // One cycle per statement, so each answer belongs to that statement alone.
    EXPECT_EQ(watcher.cycle(), sections) << statement.c_str();
  }
}

// Compares two lists directly, without a watcher or a database.
TEST(DriveListChanges, ComparesCountIdentityAndSpace) {
  core::DriveInfo c{"C:", "C:\\",     "Windows", "NTFS",    core::DriveKind::Fixed,
                    true, 100 * kGiB, 20 * kGiB, 80 * kGiB, "00000001"};
  core::DriveInfo d = c;
  d.letter = "D:";
  d.is_system = false;
  EXPECT_EQ(drive_list_changes({c, d}, {c, d}), Sections{});
  core::DriveInfo d2 = d;
  // Same letter, other serial number: another disk has taken the place of the first.
  d2.serial = "00000002";
  EXPECT_EQ(drive_list_changes({c, d}, {c, d2}), (Sections{"devices", "storage"}));
  EXPECT_EQ(drive_list_changes({c, d}, {c}), (Sections{"devices", "storage"}));
  core::DriveInfo low = c;
  // One byte below the line. Both directions are checked, since recovering the space changes
  // settings just as losing it does.
  low.free_bytes = kLowSystemSpaceLine - 1;
  EXPECT_EQ(drive_list_changes({c}, {low}), (Sections{"settings", "storage"}));
  EXPECT_EQ(drive_list_changes({low}, {c}), (Sections{"settings", "storage"}));
}

}  // namespace
}  // namespace quib::changes
