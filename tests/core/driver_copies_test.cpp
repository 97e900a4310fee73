// Copies of driver packages at the top of the system drive: which folders count, and their way
// to the trash and back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/maintenance/more_space.h"
#include "core/space_test_support.h"
#include "core/trash/restore.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace quib {
namespace {

using std::chrono::hours;
using Found = std::vector<std::pair<std::string, std::uint64_t>>;

constexpr std::uint64_t kMB = 1'000'000;
constexpr std::uint64_t kMiB = 1'048'576;

class DriverCopiesTest : public test::SpaceFixture {
 protected:
  // A folder of driver files: one inf, one cat and a sys file that brings it to `bytes`.
  void driver_folder(const std::string& folder, std::uint64_t bytes) {
    pc_.write(folder + "\\red.inf", std::string(1000, 'i'));
    pc_.write(folder + "\\red.cat", std::string(1000, 'c'));
    write_sized(folder + "\\sub\\red.sys", bytes - 2000);
  }
  void age(const std::string& folder, hours by = hours{24 * 7}) {
    set_modified_tree(folder, test::test_time() - by);
  }
  platform::FileTime now(hours later = hours{0}) {
    return std::chrono::time_point_cast<platform::FileDuration>(test::test_time() + later);
  }
};

TEST_F(DriverCopiesTest, OnlyFoldersThatAreDriverCopiesThroughAndThrough) {
  driver_folder("C:\\DriverBackup", 300 * kMB);
  driver_folder("C:\\Backup jpg", 300 * kMB);
  write_sized("C:\\Backup jpg\\foto.jpg", 6 * kMiB);
  driver_folder("C:\\Backup png", 300 * kMB);
  for (int i = 0; i < 20; ++i) write_sized("C:\\Backup png\\p" + std::to_string(i) + ".png", kMiB);
  driver_folder("C:\\Backup docx", 300 * kMB);
  pc_.write("C:\\Backup docx\\informe.docx", "d");
  driver_folder("C:\\Backup nuevo", 300 * kMB);
  for (int i = 0; i < 3; ++i) write_sized("C:\\Backups\\f" + std::to_string(i) + ".jpg", 30 * kMB);
  driver_folder("C:\\Windows.old", 300 * kMB);
  driver_folder("C:\\$WINDOWS.~BT", 300 * kMB);
  driver_folder("C:\\Export justo", 52'428'800);
  driver_folder("C:\\Export corto", 52'428'799);
  driver_folder("C:\\Backup enlace", 300 * kMB);
  driver_folder("C:\\Controladores", 300 * kMB);  // no keyword in the name
  pc_.mkdirs("C:\\Otra");
  ASSERT_TRUE(os().files().create_junction("C:\\Backup enlace\\otra", "C:\\Otra"));
  ASSERT_TRUE(os().files().create_junction("C:\\BackupEnlazado", "C:\\DriverBackup"));
  auto top = os().files().list("C:\\");
  ASSERT_TRUE(top);
  for (const auto& entry : *top) {
    if (!entry.stat.is_name_surrogate()) age("C:\\" + entry.name);
  }
  age("C:\\Backup nuevo", hours{48});

  const Found week_old = {{"C:\\DriverBackup", 300 * kMB}, {"C:\\Export justo", 52'428'800}};
  EXPECT_EQ(maintenance::find_driver_store_copies("C:\\", now()), week_old);
  // Three days after its last write the new one counts too; the order is by size.
  Found later = {{"C:\\Backup nuevo", 300 * kMB}, {"C:\\DriverBackup", 300 * kMB},
                 {"C:\\Export justo", 52'428'800}};
  EXPECT_EQ(maintenance::find_driver_store_copies("C:\\", now(hours{24})), later);
  // A write in the future is never old enough.
  age("C:\\DriverBackup", -hours{1});
  EXPECT_EQ(maintenance::find_driver_store_copies("C:\\", now()),
            (Found{{"C:\\Export justo", 52'428'800}}));
}

// However deep a tree, scanning it costs no more stack than a flat one: a copy whose driver
// files lie 300 folders down is scanned whole on a thread with a 64 KiB stack.
TEST_F(DriverCopiesTest, ADeepTreeIsScannedWithoutRecursion) {
  std::string deep = "C:\\DriverBackup";
  for (int i = 0; i < 300; ++i) deep += "\\d";
  driver_folder(deep, 60 * kMB);
  pc_.write("C:\\DriverBackup\\leeme.inf", "i");
  maintenance::DriverFolderStats stats;
  auto ran = platform::run_on_thread_with_stack(
      64 * 1024, [&] { maintenance::scan_driver_folder("C:\\DriverBackup", stats); });
  ASSERT_TRUE(ran);
  EXPECT_EQ(stats.files, 4u);
  EXPECT_EQ(stats.driver_files, 4u);
  EXPECT_EQ(stats.bytes, 60 * kMB + 1);
  EXPECT_FALSE(stats.link_met);
  EXPECT_FALSE(stats.user_content);
}

TEST_F(DriverCopiesTest, ACopyGoesToTheTrashAndCanComeBack) {
  driver_folder("C:\\DriverBackup", 300 * kMB);
  age("C:\\DriverBackup");
  auto ctx = context();
  maintenance::remove_driver_store_copies(ctx, "C:\\", report_);
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(report_.cleaned, 1u);
  EXPECT_EQ(report_.freed_bytes, 300 * kMB);
  EXPECT_FALSE(pc_.exists("C:\\DriverBackup"));
  EXPECT_EQ(runs(), (test::Rows{{"Liberar espacio: copias de controladores que Windows vuelve a "
                                 "instalar"}}));
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, motivo FROM acciones WHERE id < 9000"),
            (test::Rows{{"papelera", "hecha", "C:\\DriverBackup",
                         "Copia de controladores: Windows Update los vuelve a instalar si hacen "
                         "falta"}}));

  // A later context admits the copy's way back.
  auto later = context();
  auto entries = trash::list_trash_entries(later);
  ASSERT_TRUE(entries && entries->size() == 1);
  auto run = *trash::start_run(later, trash::RunOrigin::Manual, std::nullopt, "Restaurar");
  auto restored = trash::restore_trash_entry(later, run, entries->front());
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(pc_.read("C:\\DriverBackup\\red.inf"), std::string(1000, 'i'));

  // Nothing left to remove: no run.
  maintenance::remove_driver_store_copies(later, "D:\\", report_);
  EXPECT_EQ(runs().size(), 2u);
}

}  // namespace
}  // namespace quib
