// Sending to the trash on a small PC: the drive's own trash with its notice, the journal rows,
// the read-only drive, the test copy's trash, the redirection and moving entries to it.
#include "core/trash/send_to_trash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/paths/app_folders.h"
#include "core/trash/recovery.h"
#include "platform/emulated/emulated_platform.h"
#include "core/trash/file_primitives.h"
#include "core/trash/restore.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/park_helper.h"

namespace quib {
namespace {

using test::TrashFixture;

// The notice file, byte for byte (UTF-8, CRLF line ends, 182 bytes).
constexpr std::string_view kReadme =
    "Papelera de Quib.\r\n\r\nNo borres esta carpeta a mano: lo que hay aquí se puede restaurar "
    "durante 30 días desde Quib > Historial > Papelera de Quib, y después Quib lo elimina "
    "solo.\r\n";

constexpr const char* kTrashDb = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";

// Sends the folder args[1] of the PC args[0] to the trash of E: (the redirection of D:) and stops
// for good at the start of call number args[3] of the operation args[2], telling its parent
// "parado" so that it can be killed there.
QUIB_TEST_HELPER(cross_drive_send_stopped) {
  if (args.size() != 4) return 2;
  test::HelperTrash opened(args[0], kTrashDb);
  if (opened.code != 0) return opened.code;
  auto& faults = opened.faults();
  auto* context = &opened.context();
  trash::redirect_trash(*context, "D:\\", "E:\\.quib\\papelera");
  auto run = trash::start_run(*context, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  if (!run) return 6;
  const std::string operation = args[2];
  const int stop_at = std::stoi(args[3]);
  test::ParkBefore park(faults, operation, test::at_call(stop_at));
  (void)trash::send_to_trash(*context, *run, args[1], "Prueba");
  return 0;
}

// Moves the live entries of C: to the trash of E: (the redirection of C:) and stops for good at the
// start of call number args[2] of the operation args[1], telling its parent "parado" so that it
// can be killed there. With call 0 it stops at the first call of the operation once the item has
// left args[3] (set aside included) and stands whole at args[4]: after the move, before the row.
QUIB_TEST_HELPER(trash_entry_move_stopped) {
  if (args.size() != 5) return 2;
  test::HelperTrash opened(args[0], kTrashDb);
  if (opened.code != 0) return opened.code;
  auto& faults = opened.faults();
  auto* context = &opened.context();
  trash::redirect_trash(*context, "C:\\", "E:\\.quib\\papelera");
  const std::string operation = args[1];
  const int stop_at = std::stoi(args[2]);
  auto here = [](const std::string& path) {
    return os().files().stat(path, platform::Follow::NoLinks).has_value();
  };
  std::function<bool()> nth = test::at_call(stop_at);
  test::ParkBefore park(faults, operation, [&] {
    bool moved = !here(args[3]) && !here(args[3] + ".quib-moviendo") && here(args[4]);
    return stop_at == 0 ? moved : nth();
  });
  (void)trash::move_trash_entries(*context);
  return 0;
}

class SendToTrashTest : public TrashFixture {
 protected:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // Writes each of the files below `folder` that is not there.
  void write_missing(const std::string& folder, const Files& files) {
    for (const auto& [name, content] : files) {
      if (!pc_.exists(folder + "\\" + name)) pc_.write(folder + "\\" + name, content);
    }
  }

  // Whether each file is whole below one of the folders.
  ::testing::AssertionResult each_whole_in_one_of(const std::vector<std::string>& folders,
                                                  const Files& files) {
    for (const auto& [name, content] : files) {
      bool found = false;
      for (const auto& folder : folders) {
        std::string path = folder + "\\" + name;
        found = found || (pc_.exists(path) && pc_.read(path) == content);
      }
      if (!found) return ::testing::AssertionFailure() << name << " is nowhere whole";
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> live_places() {
    std::vector<std::string> places;
    for (const auto& row : rows("SELECT ruta_en_papelera FROM papelera WHERE restaurado_en IS "
                                "NULL AND eliminado_en IS NULL")) {
      places.push_back(row[0]);
    }
    return places;
  }
};

TEST_F(SendToTrashTest, ItemGoesToItsDrivesTrashWithTheJournalRows) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\a.jpg", "primera");
  next_action_id(812);
  auto ctx = context();
  auto run = trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  ASSERT_TRUE(run);

  auto id = trash::send_to_trash(ctx, *run, "D:\\Fotos\\a.jpg", "Captura de más de 1 día");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, 812);
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\a.jpg"));
  EXPECT_EQ(pc_.read("D:\\.quib\\papelera\\812\\a.jpg"), "primera");
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, es_carpeta, tamano, motivo, "
                 "error FROM acciones WHERE id = 812"),
            (test::Rows{{"papelera", "hecha", "D:\\Fotos\\a.jpg", "D:\\.quib\\papelera\\812\\a.jpg",
                         "0", "7", "Captura de más de 1 día", "NULL"}}));
  EXPECT_EQ(rows("SELECT accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
                 "entrada_en, borrar_despues_de, restaurado_en, eliminado_en FROM papelera"),
            (test::Rows{{"812", "D:\\Fotos\\a.jpg", "D:\\.quib\\papelera\\812\\a.jpg", "0", "7",
                         "2025-03-01T04:00:00Z", "2025-03-31T04:00:00Z", "NULL", "NULL"}}));

  auto quib = os().files().stat("D:\\.quib", platform::Follow::NoLinks);
  ASSERT_TRUE(quib);
  EXPECT_TRUE(quib->attributes & platform::attr::kHidden);
  EXPECT_TRUE(quib->attributes & platform::attr::kSystem);
  EXPECT_EQ(kReadme.size(), 182u);
  EXPECT_EQ(pc_.read("D:\\.quib\\LEEME.txt"), kReadme);

  // A second a.jpg lands in its own action folder; an edited notice is left as it is.
  pc_.write("D:\\.quib\\LEEME.txt", "mio");
  pc_.write("D:\\Fotos\\a.jpg", "segunda");
  auto second = trash::send_to_trash(ctx, *run, "D:\\Fotos\\a.jpg", "");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, 813);
  EXPECT_EQ(pc_.read("D:\\.quib\\papelera\\813\\a.jpg"), "segunda");
  EXPECT_EQ(pc_.read("D:\\.quib\\LEEME.txt"), "mio");

  auto entries = trash::list_trash_entries(ctx);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  auto by_action = trash::find_trash_entry_by_action(ctx, 813);
  ASSERT_TRUE(by_action && *by_action);
  EXPECT_EQ((*by_action)->ruta_en_papelera, "D:\\.quib\\papelera\\813\\a.jpg");
  auto due = trash::list_trash_entries(ctx, trash::TrashQuery::due_by("2025-03-30T00:00:00Z"));
  ASSERT_TRUE(due);
  EXPECT_TRUE(due->empty());
  ASSERT_TRUE(trash::finish_run(ctx, *run));
  EXPECT_EQ(
      sql("SELECT correcta || ' ' || errores FROM ejecuciones WHERE id = " + std::to_string(*run)),
      "1 0");
}

TEST_F(SendToTrashTest, RefusalsWriteNothing) {
  add_folder("D:\\Fotos", "imagenes");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto refused = trash::send_to_trash(ctx, run, "C:\\Windows\\notepad.exe", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Quib no puede tocar «C:\\Windows\\notepad.exe»: es una carpeta del sistema.");
  auto missing = trash::send_to_trash(ctx, run, "D:\\Fotos\\no.jpg", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "«D:\\Fotos\\no.jpg» ya no existe.");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "0");
}

class ReadOnlyDriveTest : public TrashFixture {
 protected:
  ReadOnlyDriveTest() : TrashFixture(test::DriveOptions{.e_read_only = true}) {}
};

TEST_F(ReadOnlyDriveTest, FileOfAReadOnlyDriveStaysAndLeavesNothingBehind) {
  // The file exists before the drive turns read-only.
  pc_.edit([](auto& config) { config.drive('E')->read_only = false; });
  pc_.write("E:\\Fotos\\b.jpg", "solo lectura");
  pc_.edit([](auto& config) { config.drive('E')->read_only = true; });
  add_folder("E:\\Fotos", "imagenes");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto sent = trash::send_to_trash(ctx, run, "E:\\Fotos\\b.jpg", "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(pc_.read("E:\\Fotos\\b.jpg"), "solo lectura");
  EXPECT_EQ(sql("SELECT estado FROM acciones"), "fallida");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera"), "0");
  std::string local = paths::local_trash_folder();
  trash::TreeTotals left;
  trash::measure_tree_limited(local, trash::kNoLimit, left);
  EXPECT_EQ(left.files, 0u);
  auto id = sql("SELECT id FROM acciones");
  EXPECT_FALSE(pc_.exists(local + "\\E\\" + id));
  ASSERT_TRUE(trash::finish_run(ctx, run));
  EXPECT_EQ(
      sql("SELECT correcta || ' ' || errores FROM ejecuciones WHERE id = " + std::to_string(run)),
      "0 1");
}

// A cross-drive send sets its source aside once the copy is verified, and removes it from there.
// A held file refuses the setting aside, and a first removal that fails finds it still whole:
// either way the copy goes again and the item stays whole at its place. A read-only file loses
// the attribute and goes; a removal that fails half way leaves the copy as the item, and what
// stayed aside goes too.
TEST_F(SendToTrashTest, ACrossDriveSendIsWholeAtOnePlace) {
  add_folder("D:\\Fotos", "imagenes");
  struct Case {
    const char* name;
    const char* fault;  // DeleteFile fails at this call, or nullptr
    int nth;
    bool hold;          // 2.jpg is held open
    bool read_only;     // 1.jpg is read-only
    bool sent;
  };
  const Case cases[] = {
      {"Tenido", nullptr, 0, true, false, false},
      {"Primero", "DeleteFile", 1, false, false, false},
      {"Protegido", nullptr, 0, false, true, true},
      {"Mitad", "DeleteFile", 2, false, false, true},
  };
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}};
  auto ctx = context();
  trash::redirect_trash(ctx, "D:\\", "E:\\.quib\\papelera");
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("D:\\Fotos\\") + c.name;
    write_missing(folder, files);
    if (c.read_only) {
      ASSERT_TRUE(os().files().set_attributes(folder + "\\1.jpg", platform::attr::kReadOnly));
    }
    std::unique_ptr<test::HelperProcess> holder;
    if (c.hold) holder = test::hold_open(pc_, folder + "\\2.jpg");
    if (c.fault) pc_.pc().faults().fail_nth(c.fault, c.nth, win::kAccessDenied);
    auto sent = trash::send_to_trash(ctx, run, folder, "");
    if (c.fault) {
      EXPECT_EQ(pc_.pc().faults().remaining(c.fault), 0);
    }
    pc_.pc().faults().clear();
    holder.reset();
    auto id = sql("SELECT MAX(id) FROM acciones");
    const std::string copy = "E:\\.quib\\papelera\\" + id + "\\" + c.name;
    EXPECT_FALSE(pc_.exists(folder + ".quib-moviendo"));
    if (!c.sent) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind(), CoreError::Kind::Io);
      EXPECT_TRUE(each_whole_in_one_of({folder}, files));
      EXPECT_FALSE(pc_.exists("E:\\.quib\\papelera\\" + id));
      EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + id), "fallida");
      EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera WHERE accion_id = " + id), "0");
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_FALSE(pc_.exists(folder));
    EXPECT_TRUE(each_whole_in_one_of({copy}, files));
    EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + id), "hecha");
    EXPECT_EQ(rows("SELECT ruta_original, ruta_en_papelera, es_carpeta, tamano FROM papelera "
                   "WHERE accion_id = " + id),
              (test::Rows{{folder, copy, "1", "6"}}));
  }
}

// A send across drives stopped for good at each of its steps: after the recovery of interrupted
// actions every file is whole at its place or whole in the trash with a live row, nothing waits
// set aside and nothing is pending.
TEST_F(SendToTrashTest, ACrossDriveSendCutAtAnyStepLosesNothing) {
  add_folder("D:\\Fotos", "imagenes");
  struct Case {
    const char* operation;
    int call;
  };
  // With two files: the first MoveFileEx is the rename across drives that cannot be, the next
  // three put the copies in place, the fifth sets the folder aside.
  const Case cases[] = {{"CopyFile", 2}, {"MoveFileEx", 5}, {"DeleteFile", 1},
                        {"DeleteFile", 2}, {"RemoveDirectory", 1}};
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stopped at " << c.operation << " #" << c.call);
    const std::string folder = "D:\\Fotos\\Viaje" + std::to_string(++number);
    write_missing(folder, files);
    test::HelperProcess helper("cross_drive_send_stopped",
                               {pc_.dir().string(), folder, c.operation, std::to_string(c.call)});
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    EXPECT_EQ(helper.wait(), 128 + 9);
    auto ctx = context();
    auto recovered = trash::recover_interrupted_actions(ctx);
    ASSERT_TRUE(recovered) << recovered.error().text();
    auto places = live_places();
    bool home = pc_.exists(folder);
    EXPECT_EQ(places.size(), home ? 0u : 1u);
    places.push_back(folder);
    EXPECT_TRUE(each_whole_in_one_of({places.front()}, files)) << places.front();
    EXPECT_FALSE(pc_.exists(folder + ".quib-moviendo"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'"), "0");
    test::exec(db_, "DELETE FROM papelera");
  }
}

TEST_F(SendToTrashTest, TestCopyAndRedirectionChooseOtherTrashFolders) {
  std::string test_copy = paths::test_copy_dir();
  pc_.write(test_copy + "\\Fotos\\c.jpg", "prueba");
  pc_.write("C:\\Users\\usuario\\Pictures\\d.jpg", "sistema");
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");

  auto in_copy = trash::send_to_trash(ctx, run, test_copy + "\\Fotos\\c.jpg", "");
  ASSERT_TRUE(in_copy) << in_copy.error().text();
  EXPECT_EQ(pc_.read(test_copy + "\\.quib\\papelera\\" + std::to_string(*in_copy) + "\\c.jpg"),
            "prueba");
  EXPECT_FALSE(pc_.exists(test_copy + "\\.quib\\LEEME.txt"));

  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  ctx.elevated = true;
  pc_.write("C:\\Users\\usuario\\Pictures\\e.jpg", "elevado");
  auto elevated = trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\e.jpg", "");
  ASSERT_TRUE(elevated) << elevated.error().text();
  EXPECT_TRUE(pc_.exists("C:\\.quib\\papelera\\" + std::to_string(*elevated) + "\\e.jpg"));
  ctx.elevated = false;

  auto redirected = trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\d.jpg", "");
  ASSERT_TRUE(redirected) << redirected.error().text();
  EXPECT_EQ(pc_.read("E:\\.quib\\papelera\\" + std::to_string(*redirected) + "\\d.jpg"), "sistema");
  EXPECT_EQ(pc_.read("E:\\.quib\\LEEME.txt"), kReadme);
  EXPECT_FALSE(pc_.exists("C:\\Users\\usuario\\Pictures\\d.jpg"));
}

TEST_F(SendToTrashTest, MoveTrashEntriesFollowsTheRedirection) {
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  pc_.write("C:\\Users\\usuario\\Pictures\\f.jpg", "mover");
  pc_.write("C:\\Users\\usuario\\Pictures\\g.jpg", "tenido");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto f = *trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\f.jpg", "");
  auto g = *trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\g.jpg", "");
  // An entry whose place needs administrator rights stays.
  test::exec(db_,
             "UPDATE papelera SET ruta_original = 'C:\\Program Files\\App\\g.jpg' WHERE "
             "accion_id = " +
                 std::to_string(g));

  ctx.elevated = true;
  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  auto none = trash::move_trash_entries(ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (trash::MovedEntries{0, 0}));
  ctx.elevated = false;

  auto moved = trash::move_trash_entries(ctx);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, (trash::MovedEntries{1, 5}));
  std::string new_place = "E:\\.quib\\papelera\\" + std::to_string(f) + "\\f.jpg";
  EXPECT_EQ(pc_.read(new_place), "mover");
  EXPECT_FALSE(pc_.exists("C:\\.quib\\papelera\\" + std::to_string(f)));
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera WHERE accion_id = " + std::to_string(f)),
            new_place);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(f)), new_place);
  EXPECT_TRUE(pc_.exists("C:\\.quib\\papelera\\" + std::to_string(g) + "\\g.jpg"));
}

// Moving an entry whose old place cannot be set aside (a file held open in it): the new copy goes
// again and the entry stays. Once set aside, a removal that fails half way leaves the new copy as
// the entry, and what stayed aside goes too.
TEST_F(SendToTrashTest, MoveTrashEntriesKeepsTheEntryWhole) {
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  pc_.write("C:\\Users\\usuario\\Pictures\\Viaje\\1.jpg", "uno");
  pc_.write("C:\\Users\\usuario\\Pictures\\Viaje\\2.jpg", "dos");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto id = *trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\Viaje", "");
  std::string old_place = "C:\\.quib\\papelera\\" + std::to_string(id) + "\\Viaje";
  std::string new_place = "E:\\.quib\\papelera\\" + std::to_string(id) + "\\Viaje";
  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");

  auto hold_1 = test::hold_open(pc_, old_place + "\\1.jpg");
  auto kept = trash::move_trash_entries(ctx);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->count, 0u);
  EXPECT_FALSE(pc_.exists(new_place));
  EXPECT_EQ(pc_.read(old_place + "\\2.jpg"), "dos");
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera"), old_place);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), old_place);
  hold_1.reset();

  pc_.pc().faults().fail_nth("DeleteFile", 2, win::kAccessDenied);
  auto followed = trash::move_trash_entries(ctx);
  EXPECT_EQ(pc_.pc().faults().remaining("DeleteFile"), 0);
  pc_.pc().faults().clear();
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->count, 1u);
  EXPECT_EQ(pc_.read(new_place + "\\1.jpg"), "uno");
  EXPECT_EQ(pc_.read(new_place + "\\2.jpg"), "dos");
  EXPECT_FALSE(pc_.exists("C:\\.quib\\papelera\\" + std::to_string(id)));
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera"), new_place);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), new_place);
}

// Moving an entry to the redirected trash, stopped for good at each step, the last one after the
// move and before the trash row: after the recovery of interrupted actions the row and the
// action name the one place that holds the whole item, and nothing waits set aside.
TEST_F(SendToTrashTest, MovingAnEntryCutAtAnyStepKeepsItsRowOnTheItem) {
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  struct Case {
    const char* operation;
    int call;  // 0: once the item stands at its new place
  };
  // With two files: the first MoveFileEx is the rename across drives that cannot be, the next
  // three put the copies in place, the fifth sets the old place aside.
  const Case cases[] = {{"CopyFile", 2}, {"MoveFileEx", 5}, {"DeleteFile", 2}, {"WriteFile", 0}};
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stopped at " << c.operation << " #" << c.call);
    const std::string name = "Viaje" + std::to_string(++number);
    write_missing("C:\\Users\\usuario\\Pictures\\" + name, files);
    auto ctx = context();
    auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    auto id = trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\" + name, "");
    ASSERT_TRUE(id) << id.error().text();
    const std::string old_place = "C:\\.quib\\papelera\\" + std::to_string(*id) + "\\" + name;
    const std::string new_place = "E:\\.quib\\papelera\\" + std::to_string(*id) + "\\" + name;
    test::HelperProcess helper("trash_entry_move_stopped",
                               {pc_.dir().string(), c.operation, std::to_string(c.call),
                                old_place, new_place});
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    EXPECT_EQ(helper.wait(), 128 + 9);
    auto recovered = trash::recover_interrupted_actions(ctx);
    ASSERT_TRUE(recovered) << recovered.error().text();
    const std::string place =
        sql("SELECT ruta_en_papelera FROM papelera WHERE accion_id = " + std::to_string(*id));
    EXPECT_TRUE(each_whole_in_one_of({place}, files)) << place;
    EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(*id)), place);
    EXPECT_FALSE(pc_.exists(place == old_place ? new_place : old_place));
    EXPECT_FALSE(pc_.exists(old_place + ".quib-moviendo"));
  }
}

// A held file plus a failed listing at every count from 1 to 30: a cross-drive send of a folder
// whose removal stops at the held file never answers done and never loses a byte. The copy goes
// again only when the folder is proven still whole; when a listing fails, both places stay and
// the copy, known to be complete, is listed in the trash.
TEST_F(SendToTrashTest, AHeldFileAndAFailedListingNeverLoseAByte) {
  add_folder("D:\\Fotos", "imagenes");
  const std::string folder = "D:\\Fotos\\Viaje";
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}, {"Sub\\3.jpg", "tres"}};
  write_missing(folder, files);
  auto holder = test::hold_open(pc_, folder + "\\2.jpg");
  auto ctx = context();
  trash::redirect_trash(ctx, "D:\\", "E:\\.quib\\papelera");
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  int fired = 0;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "listing #" << n << " fails");
    write_missing(folder, files);
    pc_.pc().faults().fail_nth("FindFirstFile", n, win::kAccessDenied);
    auto sent = trash::send_to_trash(ctx, run, folder, "");
    fired += pc_.pc().faults().remaining("FindFirstFile") == 0 ? 1 : 0;
    pc_.pc().faults().clear();
    EXPECT_FALSE(sent);
    EXPECT_EQ(sql("SELECT estado FROM acciones ORDER BY id DESC LIMIT 1"), "fallida");
    auto places = live_places();
    places.push_back(folder);
    EXPECT_TRUE(each_whole_in_one_of(places, files));
    (void)trash::remove_path("E:\\.quib\\papelera");
    test::exec(db_, "DELETE FROM papelera");
  }
  EXPECT_GE(fired, 5);  // the sizing, the copy, the removal and both sides of the comparison
}

// The same for moving an entry to the redirected trash: the entry's row always names a place
// that holds all of it.
TEST_F(SendToTrashTest, MovingAnEntryWithAHeldFileAndAFailedListingKeepsItWhole) {
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}, {"Sub\\3.jpg", "tres"}};
  write_missing("C:\\Users\\usuario\\Pictures\\Viaje", files);
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto id = *trash::send_to_trash(ctx, run, "C:\\Users\\usuario\\Pictures\\Viaje", "");
  const std::string old_place = "C:\\.quib\\papelera\\" + std::to_string(id) + "\\Viaje";
  auto holder = test::hold_open(pc_, old_place + "\\2.jpg");
  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  int fired = 0;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "listing #" << n << " fails");
    write_missing(old_place, files);
    test::exec(db_, "UPDATE papelera SET ruta_en_papelera = '" + old_place + "'");
    test::exec(db_, "UPDATE acciones SET ruta_destino = '" + old_place + "' WHERE id = " +
                        std::to_string(id));
    pc_.pc().faults().fail_nth("FindFirstFile", n, win::kAccessDenied);
    auto moved = trash::move_trash_entries(ctx);
    fired += pc_.pc().faults().remaining("FindFirstFile") == 0 ? 1 : 0;
    pc_.pc().faults().clear();
    ASSERT_TRUE(moved) << moved.error().text();
    auto places = live_places();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_TRUE(each_whole_in_one_of(places, files)) << places[0];
    EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), places[0]);
    (void)trash::remove_path("E:\\.quib\\papelera");
  }
  EXPECT_GE(fired, 4);  // the copy, the removal and both sides of the comparison
}

// When the rows cannot take the new place, the item goes back to the old one: the rows never name
// an empty place, and the entry can still be restored.
TEST_F(SendToTrashTest, MovingAnEntryPutsItBackWhenItsRowsCannotFollow) {
  add_folder("C:\\Users\\usuario\\Pictures", "imagenes");
  const std::vector<std::string> triggers = {
      "CREATE TRIGGER bloqueo BEFORE UPDATE ON papelera BEGIN SELECT RAISE(ABORT, 'sin "
      "sitio'); END",
      "CREATE TRIGGER bloqueo BEFORE UPDATE ON acciones BEGIN SELECT RAISE(ABORT, 'sin "
      "sitio'); END"};
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    SCOPED_TRACE(triggers[i]);
    std::string original = "C:\\Users\\usuario\\Pictures\\f" + std::to_string(i) + ".jpg";
    pc_.write(original, "mover");
    auto ctx = context();
    auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    auto id = *trash::send_to_trash(ctx, run, original, "");
    std::string old_place =
        "C:\\.quib\\papelera\\" + std::to_string(id) + "\\f" + std::to_string(i) + ".jpg";
    trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
    test::exec(db_, triggers[i]);
    auto moved = trash::move_trash_entries(ctx);
    test::exec(db_, "DROP TRIGGER bloqueo");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), CoreError::Kind::Db);
    EXPECT_EQ(pc_.read(old_place), "mover");
    EXPECT_FALSE(pc_.exists("E:\\.quib\\papelera\\" + std::to_string(id)));
    EXPECT_EQ(live_places(), std::vector<std::string>{old_place});
    EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), old_place);

    std::vector<std::int64_t> entry{
        std::stoll(sql("SELECT id FROM papelera WHERE accion_id = " + std::to_string(id)))};
    auto restored = trash::restore_trash_entries(ctx, entry);
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(restored->done, 1u) << restored->first_error.value_or("");
    EXPECT_EQ(pc_.read(original), "mover");
  }
}

}  // namespace
}  // namespace quib
