// Sending to the trash on the test machine of either backend: the drive's own trash with its
// notice, the journal rows, the test copy's trash, the redirection and moving entries to it, and
// both cut at any step by a kill. A read-only drive and injected faults stay on the emulated PC.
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

#include "core/machine_trash_support.h"
#include "core/paths/app_folders.h"
#include "core/trash/file_primitives.h"
#include "core/trash/recovery.h"
#include "core/trash/restore.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/stop_between_moves.h"
#if !defined(_WIN32)
#include "core/trash_test_support.h"
#include "support/park_helper.h"
#endif

namespace quib {
namespace {

using test::MachineTrashFixture;

// The notice file, byte for byte (UTF-8, CRLF line ends, 182 bytes).
constexpr std::string_view kReadme =
    "Papelera de Quib.\r\n\r\nNo borres esta carpeta a mano: lo que hay aquí se puede restaurar "
    "durante 30 días desde Quib > Historial > Papelera de Quib, y después Quib lo elimina "
    "solo.\r\n";

// Sends the folder args[1] to the trash of E: (the redirection of D:) over the database args[0]
// and stops for good at the start of call number args[3] of the operation args[2] (see
// StoppingFiles), telling its parent "parado" so that it can be killed there.
QUIB_TEST_HELPER(cross_drive_send_stopped) {
  if (args.size() != 4) return 2;
  test::HelperMachineTrash opened(args[0]);
  if (opened.code != 0) return opened.code;
  auto* context = &opened.context();
  trash::redirect_trash(*context, "D:\\", "E:\\.quib\\papelera");
  auto run = trash::start_run(*context, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  if (!run) return 6;
  test::stop_before(args[2], std::stoi(args[3]));
  (void)trash::send_to_trash(*context, *run, args[1], "Prueba");
  return 0;
}

// Moves the live entries of C: to the trash of E: (the redirection of C:) over the database
// args[0] and stops for good at the start of call number args[2] of the operation args[1],
// telling its parent "parado" so that it can be killed there.
QUIB_TEST_HELPER(trash_entry_move_stopped) {
  if (args.size() != 3) return 2;
  test::HelperMachineTrash opened(args[0]);
  if (opened.code != 0) return opened.code;
  auto* context = &opened.context();
  trash::redirect_trash(*context, "C:\\", "E:\\.quib\\papelera");
  test::stop_before(args[1], std::stoi(args[2]));
  (void)trash::move_trash_entries(*context);
  return 0;
}

#if !defined(_WIN32)
// As trash_entry_move_stopped on the emulated PC args[0], stopping at the first write of a file
// (the database's included) once the item has left args[1] (set aside included) and stands whole
// at args[2]: after the move, before the row. No call of the file system lies between those two
// on Windows, where the database's writes do not go through it.
QUIB_TEST_HELPER(trash_entry_move_stopped_before_its_row) {
  if (args.size() != 4) return 2;
  test::HelperTrash opened(args[0], args[3].c_str());
  if (opened.code != 0) return opened.code;
  auto* context = &opened.context();
  trash::redirect_trash(*context, "C:\\", "E:\\.quib\\papelera");
  auto here = [](const std::string& path) {
    return os().files().stat(path, platform::Follow::NoLinks).has_value();
  };
  test::ParkBefore park(opened.faults(), "WriteFile", [&] {
    return !here(args[1]) && !here(args[1] + ".quib-moviendo") && here(args[2]);
  });
  (void)trash::move_trash_entries(*context);
  return 0;
}
#endif

class SendToTrashTest : public MachineTrashFixture {
 protected:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // Writes each of the files below `folder` that is not there.
  void write_missing(const std::string& folder, const Files& files) {
    for (const auto& [name, content] : files) {
      if (!machine_.exists(folder + "\\" + name)) machine_.write(folder + "\\" + name, content);
    }
  }

  // Whether each file is whole below one of the folders.
  ::testing::AssertionResult each_whole_in_one_of(const std::vector<std::string>& folders,
                                                  const Files& files) {
    for (const auto& [name, content] : files) {
      bool found = false;
      for (const auto& folder : folders) {
        std::string path = folder + "\\" + name;
        found = found || (machine_.exists(path) && machine_.read(path) == content);
      }
      if (!found) return ::testing::AssertionFailure() << name << " is nowhere whole";
    }
    return ::testing::AssertionSuccess();
  }

  struct TripInTrash {
    std::int64_t id;
    std::string old_place;  // in C:'s trash
    std::string new_place;  // in E:'s trash, once moved there
  };
  // The folder `name` of Pictures (1.jpg and 2.jpg) sent to C:'s trash.
  TripInTrash trip_in_c_trash(const std::string& name = "Viaje") {
    write_missing(pictures_ + "\\" + name, {{"1.jpg", "uno"}, {"2.jpg", "dos"}});
    auto ctx = context();
    auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    auto id = trash::send_to_trash(ctx, run, pictures_ + "\\" + name, "");
    if (!id) ADD_FAILURE() << id.error().text();
    const std::string tail = "\\.quib\\papelera\\" + std::to_string(id.value_or(0)) + "\\" + name;
    return {id.value_or(0), "C:" + tail, "E:" + tail};
  }

  // Sends `name` to C:'s trash, starts `helper` with the arguments `args` gives for the entry's
  // old and new places, kills it once it stopped and recovers: the row and the action name the
  // one place that holds the whole item, and nothing waits set aside.
  void check_entry_move_cut(
      const std::string& name, const std::string& helper,
      const std::function<std::vector<std::string>(const std::string&, const std::string&)>& args) {
    const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}};
    const auto [id, old_place, new_place] = trip_in_c_trash(name);
    test::HelperProcess stopped(helper, args(old_place, new_place), machine_.helper_env());
    ASSERT_EQ(stopped.read_line().value_or("(nothing)"), "parado");
    stopped.kill();
    EXPECT_EQ(stopped.wait(), 128 + 9);
    auto ctx = context();
    auto recovered = trash::recover_interrupted_actions(ctx);
    ASSERT_TRUE(recovered) << recovered.error().text();
    const std::string place =
        sql("SELECT ruta_en_papelera FROM papelera WHERE accion_id = " + std::to_string(id));
    EXPECT_TRUE(each_whole_in_one_of({place}, files)) << place;
    EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), place);
    EXPECT_FALSE(machine_.exists(place == old_place ? new_place : old_place));
    EXPECT_FALSE(machine_.exists(old_place + ".quib-moviendo"));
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
  add_folder(d_ + "\\Fotos", "imagenes");
  machine_.write(d_ + "\\Fotos\\a.jpg", "primera");
  next_action_id(812);
  auto ctx = context();
  auto run = trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  ASSERT_TRUE(run);

  auto id = trash::send_to_trash(ctx, *run, d_ + "\\Fotos\\a.jpg", "Captura de más de 1 día");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, 812);
  EXPECT_FALSE(machine_.exists(d_ + "\\Fotos\\a.jpg"));
  EXPECT_EQ(machine_.read("D:\\.quib\\papelera\\812\\a.jpg"), "primera");
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, es_carpeta, tamano, motivo, "
                 "error FROM acciones WHERE id = 812"),
            (test::Rows{{"papelera", "hecha", d_ + "\\Fotos\\a.jpg", "D:\\.quib\\papelera\\812\\a.jpg",
                         "0", "7", "Captura de más de 1 día", "NULL"}}));
  EXPECT_EQ(rows("SELECT accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
                 "entrada_en, borrar_despues_de, restaurado_en, eliminado_en FROM papelera"),
            (test::Rows{{"812", d_ + "\\Fotos\\a.jpg", "D:\\.quib\\papelera\\812\\a.jpg", "0", "7",
                         "2025-03-01T04:00:00Z", "2025-03-31T04:00:00Z", "NULL", "NULL"}}));

  auto quib = os().files().stat("D:\\.quib", platform::Follow::NoLinks);
  ASSERT_TRUE(quib);
  EXPECT_TRUE(quib->attributes & platform::attr::kHidden);
  EXPECT_TRUE(quib->attributes & platform::attr::kSystem);
  EXPECT_EQ(kReadme.size(), 182u);
  EXPECT_EQ(machine_.read("D:\\.quib\\LEEME.txt"), kReadme);

  // A second a.jpg lands in its own action folder; an edited notice is left as it is.
  machine_.write("D:\\.quib\\LEEME.txt", "mio");
  machine_.write(d_ + "\\Fotos\\a.jpg", "segunda");
  auto second = trash::send_to_trash(ctx, *run, d_ + "\\Fotos\\a.jpg", "");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, 813);
  EXPECT_EQ(machine_.read("D:\\.quib\\papelera\\813\\a.jpg"), "segunda");
  EXPECT_EQ(machine_.read("D:\\.quib\\LEEME.txt"), "mio");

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
  add_folder(d_ + "\\Fotos", "imagenes");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto refused = trash::send_to_trash(ctx, run, "C:\\Windows\\notepad.exe", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Quib no puede tocar «C:\\Windows\\notepad.exe»: es una carpeta del sistema.");
  auto missing = trash::send_to_trash(ctx, run, d_ + "\\Fotos\\no.jpg", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "«" + d_ + "\\Fotos\\no.jpg» ya no existe.");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "0");
}

#if !defined(_WIN32)
// The drive is made read-only, which changes the machine.
TEST_F(SendToTrashTest, FileOfAReadOnlyDriveStaysAndLeavesNothingBehindOnTheEmulatedPc) {
  // The file exists before the drive turns read-only.
  machine_.write("E:\\Fotos\\b.jpg", "solo lectura");
  machine_.pc().edit([](auto& config) { config.drive('E')->read_only = true; });
  add_folder("E:\\Fotos", "imagenes");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto sent = trash::send_to_trash(ctx, run, "E:\\Fotos\\b.jpg", "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(machine_.read("E:\\Fotos\\b.jpg"), "solo lectura");
  EXPECT_EQ(sql("SELECT estado FROM acciones"), "fallida");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera"), "0");
  std::string local = paths::local_trash_folder();
  trash::TreeTotals left;
  trash::measure_tree_limited(local, trash::kNoLimit, left);
  EXPECT_EQ(left.files, 0u);
  auto id = sql("SELECT id FROM acciones");
  EXPECT_FALSE(machine_.exists(local + "\\E\\" + id));
  ASSERT_TRUE(trash::finish_run(ctx, run));
  EXPECT_EQ(
      sql("SELECT correcta || ' ' || errores FROM ejecuciones WHERE id = " + std::to_string(run)),
      "0 1");
}
#endif

// A cross-drive send sets its source aside once the copy is verified, and removes it from there.
// A held file refuses the setting aside, and a first removal that fails finds it still whole:
// either way the copy goes again and the item stays whole at its place. A read-only file loses
// the attribute and goes; a removal that fails half way leaves the copy as the item, and what
// stayed aside goes too.
struct CrossDriveSend {
  const char* name;
  const char* fault;  // DeleteFile fails at this call (on the emulated PC), or nullptr
  int nth;
  bool hold;       // 2.jpg is held open
  bool read_only;  // 1.jpg is read-only
  bool sent;
};

class CrossDriveSendTest : public SendToTrashTest {
 protected:
  void check(std::initializer_list<CrossDriveSend> cases) {
    add_folder(d_ + "\\Fotos", "imagenes");
    const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}};
    auto ctx = context();
    trash::redirect_trash(ctx, "D:\\", "E:\\.quib\\papelera");
    auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    for (const CrossDriveSend& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string folder = d_ + "\\Fotos\\" + c.name;
      write_missing(folder, files);
      if (c.read_only) {
        ASSERT_TRUE(os().files().set_attributes(folder + "\\1.jpg", platform::attr::kReadOnly));
      }
      std::unique_ptr<test::HelperProcess> holder;
      if (c.hold) holder = hold_open(folder + "\\2.jpg");
#if !defined(_WIN32)
      auto& faults = machine_.pc().pc().faults();
      if (c.fault) faults.fail_nth(c.fault, c.nth, win::kAccessDenied);
#else
      ASSERT_FALSE(c.fault) << "faults are injected on the emulated PC only";
#endif
      auto sent = trash::send_to_trash(ctx, run, folder, "");
#if !defined(_WIN32)
      if (c.fault) {
        EXPECT_EQ(faults.remaining(c.fault), 0);
      }
      faults.clear();
#endif
      holder.reset();
    auto id = sql("SELECT MAX(id) FROM acciones");
    const std::string copy = "E:\\.quib\\papelera\\" + id + "\\" + c.name;
    EXPECT_FALSE(machine_.exists(folder + ".quib-moviendo"));
    if (!c.sent) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind(), CoreError::Kind::Io);
      EXPECT_TRUE(each_whole_in_one_of({folder}, files));
      EXPECT_FALSE(machine_.exists("E:\\.quib\\papelera\\" + id));
      EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + id), "fallida");
      EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera WHERE accion_id = " + id), "0");
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_FALSE(machine_.exists(folder));
    EXPECT_TRUE(each_whole_in_one_of({copy}, files));
    EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + id), "hecha");
    EXPECT_EQ(rows("SELECT ruta_original, ruta_en_papelera, es_carpeta, tamano FROM papelera "
                   "WHERE accion_id = " + id),
              (test::Rows{{folder, copy, "1", "6"}}));
    }
  }
};

TEST_F(CrossDriveSendTest, AHeldOrReadOnlyFile) {
  check({{"Tenido", nullptr, 0, true, false, false}, {"Protegido", nullptr, 0, false, true, true}});
}

#if !defined(_WIN32)
TEST_F(CrossDriveSendTest, AFailedRemovalOnTheEmulatedPc) {
  check({{"Primero", "DeleteFile", 1, false, false, false},
         {"Mitad", "DeleteFile", 2, false, false, true}});
}
#endif

// A send across drives stopped for good at each of its steps: after the recovery of interrupted
// actions every file is whole at its place or whole in the trash with a live row, nothing waits
// set aside and nothing is pending.
TEST_F(SendToTrashTest, ACrossDriveSendCutAtAnyStepLosesNothing) {
  add_folder(d_ + "\\Fotos", "imagenes");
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
    const std::string folder = d_ + "\\Fotos\\Viaje" + std::to_string(++number);
    write_missing(folder, files);
    test::HelperProcess helper("cross_drive_send_stopped",
                               {db_path_, folder, c.operation, std::to_string(c.call)},
                               machine_.helper_env());
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    EXPECT_EQ(helper.wait(), 128 + 9);
    auto ctx = context();
    auto recovered = trash::recover_interrupted_actions(ctx);
    ASSERT_TRUE(recovered) << recovered.error().text();
    auto places = live_places();
    bool home = machine_.exists(folder);
    EXPECT_EQ(places.size(), home ? 0u : 1u);
    places.push_back(folder);
    EXPECT_TRUE(each_whole_in_one_of({places.front()}, files)) << places.front();
    EXPECT_FALSE(machine_.exists(folder + ".quib-moviendo"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'"), "0");
    test::exec(db_, "DELETE FROM papelera");
  }
}

TEST_F(SendToTrashTest, TestCopyAndRedirectionChooseOtherTrashFolders) {
  std::string test_copy = paths::test_copy_dir();
  machine_.write(test_copy + "\\Fotos\\c.jpg", "prueba");
  machine_.write(pictures_ + "\\d.jpg", "sistema");
  add_folder(pictures_, "imagenes");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");

  auto in_copy = trash::send_to_trash(ctx, run, test_copy + "\\Fotos\\c.jpg", "");
  ASSERT_TRUE(in_copy) << in_copy.error().text();
  EXPECT_EQ(machine_.read(test_copy + "\\.quib\\papelera\\" + std::to_string(*in_copy) + "\\c.jpg"),
            "prueba");
  EXPECT_FALSE(machine_.exists(test_copy + "\\.quib\\LEEME.txt"));

  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  ctx.elevated = true;
  machine_.write(pictures_ + "\\e.jpg", "elevado");
  auto elevated = trash::send_to_trash(ctx, run, pictures_ + "\\e.jpg", "");
  ASSERT_TRUE(elevated) << elevated.error().text();
  EXPECT_TRUE(machine_.exists("C:\\.quib\\papelera\\" + std::to_string(*elevated) + "\\e.jpg"));
  ctx.elevated = false;

  auto redirected = trash::send_to_trash(ctx, run, pictures_ + "\\d.jpg", "");
  ASSERT_TRUE(redirected) << redirected.error().text();
  EXPECT_EQ(machine_.read("E:\\.quib\\papelera\\" + std::to_string(*redirected) + "\\d.jpg"), "sistema");
  EXPECT_EQ(machine_.read("E:\\.quib\\LEEME.txt"), kReadme);
  EXPECT_FALSE(machine_.exists(pictures_ + "\\d.jpg"));
}

TEST_F(SendToTrashTest, MoveTrashEntriesFollowsTheRedirection) {
  add_folder(pictures_, "imagenes");
  machine_.write(pictures_ + "\\f.jpg", "mover");
  machine_.write(pictures_ + "\\g.jpg", "tenido");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto f = *trash::send_to_trash(ctx, run, pictures_ + "\\f.jpg", "");
  auto g = *trash::send_to_trash(ctx, run, pictures_ + "\\g.jpg", "");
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
  EXPECT_EQ(machine_.read(new_place), "mover");
  EXPECT_FALSE(machine_.exists("C:\\.quib\\papelera\\" + std::to_string(f)));
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera WHERE accion_id = " + std::to_string(f)),
            new_place);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(f)), new_place);
  EXPECT_TRUE(machine_.exists("C:\\.quib\\papelera\\" + std::to_string(g) + "\\g.jpg"));
}

// Moving an entry whose old place cannot be set aside (a file held open in it): the new copy goes
// again and the entry stays.
TEST_F(SendToTrashTest, MoveTrashEntriesKeepsAnEntryWithAHeldFileWhole) {
  add_folder(pictures_, "imagenes");
  const auto [id, old_place, new_place] = trip_in_c_trash();
  auto ctx = context();
  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  auto hold_1 = hold_open(old_place + "\\1.jpg");
  auto kept = trash::move_trash_entries(ctx);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->count, 0u);
  EXPECT_FALSE(machine_.exists(new_place));
  EXPECT_EQ(machine_.read(old_place + "\\2.jpg"), "dos");
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera"), old_place);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), old_place);
}

#if !defined(_WIN32)
// Once set aside, a removal that fails half way leaves the new copy as the entry, and what stayed
// aside goes too.
TEST_F(SendToTrashTest, MoveTrashEntriesAfterAFailedRemovalKeepsTheNewCopyOnTheEmulatedPc) {
  add_folder(pictures_, "imagenes");
  const auto [id, old_place, new_place] = trip_in_c_trash();
  auto ctx = context();
  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  auto& faults = machine_.pc().pc().faults();
  faults.fail_nth("DeleteFile", 2, win::kAccessDenied);
  auto followed = trash::move_trash_entries(ctx);
  EXPECT_EQ(faults.remaining("DeleteFile"), 0);
  faults.clear();
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->count, 1u);
  EXPECT_EQ(machine_.read(new_place + "\\1.jpg"), "uno");
  EXPECT_EQ(machine_.read(new_place + "\\2.jpg"), "dos");
  EXPECT_FALSE(machine_.exists("C:\\.quib\\papelera\\" + std::to_string(id)));
  EXPECT_EQ(sql("SELECT ruta_en_papelera FROM papelera"), new_place);
  EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), new_place);
}
#endif

// Moving an entry to the redirected trash, stopped for good at each step: after the recovery of
// interrupted actions the row and the action name the one place that holds the whole item, and
// nothing waits set aside.
TEST_F(SendToTrashTest, MovingAnEntryCutAtAnyStepKeepsItsRowOnTheItem) {
  struct Case {
    const char* operation;
    int call;
  };
  // With two files: the first MoveFileEx is the rename across drives that cannot be, the next
  // three put the copies in place, the fifth sets the old place aside.
  add_folder(pictures_, "imagenes");
  int number = 0;
  for (const Case& c : {Case{"CopyFile", 2}, Case{"MoveFileEx", 5}, Case{"DeleteFile", 2}}) {
    SCOPED_TRACE(testing::Message() << "stopped at " << c.operation << " #" << c.call);
    check_entry_move_cut("Viaje" + std::to_string(++number), "trash_entry_move_stopped",
                         [&](const std::string&, const std::string&) {
                           return std::vector<std::string>{db_path_, c.operation,
                                                           std::to_string(c.call)};
                         });
  }
}

#if !defined(_WIN32)
// The same, stopped after the move and before the trash row.
TEST_F(SendToTrashTest, MovingAnEntryCutBeforeItsRowKeepsItsRowOnTheItemOnTheEmulatedPc) {
  add_folder(pictures_, "imagenes");
  check_entry_move_cut("Viaje", "trash_entry_move_stopped_before_its_row",
                       [&](const std::string& old_place, const std::string& new_place) {
                         return std::vector<std::string>{machine_.pc().dir().string(), old_place,
                                                         new_place, db_path_};
                       });
}
#endif

// A held file plus a failed listing at every count from 1 to 30: a cross-drive send of a folder
// whose removal stops at the held file never answers done and never loses a byte. The copy goes
// again only when the folder is proven still whole; when a listing fails, both places stay and
// the copy, known to be complete, is listed in the trash.
#if !defined(_WIN32)
TEST_F(SendToTrashTest, AHeldFileAndAFailedListingNeverLoseAByteOnTheEmulatedPc) {
  add_folder(d_ + "\\Fotos", "imagenes");
  const std::string folder = d_ + "\\Fotos\\Viaje";
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}, {"Sub\\3.jpg", "tres"}};
  write_missing(folder, files);
  auto holder = hold_open(folder + "\\2.jpg");
  auto ctx = context();
  trash::redirect_trash(ctx, "D:\\", "E:\\.quib\\papelera");
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  int fired = 0;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "listing #" << n << " fails");
    write_missing(folder, files);
    machine_.pc().pc().faults().fail_nth("FindFirstFile", n, win::kAccessDenied);
    auto sent = trash::send_to_trash(ctx, run, folder, "");
    fired += machine_.pc().pc().faults().remaining("FindFirstFile") == 0 ? 1 : 0;
    machine_.pc().pc().faults().clear();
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
TEST_F(SendToTrashTest, MovingAnEntryWithAHeldFileAndAFailedListingKeepsItWholeOnTheEmulatedPc) {
  add_folder(pictures_, "imagenes");
  const Files files = {{"1.jpg", "uno"}, {"2.jpg", "dos"}, {"Sub\\3.jpg", "tres"}};
  write_missing(pictures_ + "\\Viaje", files);
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  auto id = *trash::send_to_trash(ctx, run, pictures_ + "\\Viaje", "");
  const std::string old_place = "C:\\.quib\\papelera\\" + std::to_string(id) + "\\Viaje";
  auto holder = hold_open(old_place + "\\2.jpg");
  trash::redirect_trash(ctx, "C:\\", "E:\\.quib\\papelera");
  int fired = 0;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "listing #" << n << " fails");
    write_missing(old_place, files);
    test::exec(db_, "UPDATE papelera SET ruta_en_papelera = '" + old_place + "'");
    test::exec(db_, "UPDATE acciones SET ruta_destino = '" + old_place + "' WHERE id = " +
                        std::to_string(id));
    machine_.pc().pc().faults().fail_nth("FindFirstFile", n, win::kAccessDenied);
    auto moved = trash::move_trash_entries(ctx);
    fired += machine_.pc().pc().faults().remaining("FindFirstFile") == 0 ? 1 : 0;
    machine_.pc().pc().faults().clear();
    ASSERT_TRUE(moved) << moved.error().text();
    auto places = live_places();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_TRUE(each_whole_in_one_of(places, files)) << places[0];
    EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), places[0]);
    (void)trash::remove_path("E:\\.quib\\papelera");
  }
  EXPECT_GE(fired, 4);  // the copy, the removal and both sides of the comparison
}

#endif

// When the rows cannot take the new place, the item goes back to the old one: the rows never name
// an empty place, and the entry can still be restored.
TEST_F(SendToTrashTest, MovingAnEntryPutsItBackWhenItsRowsCannotFollow) {
  add_folder(pictures_, "imagenes");
  const std::vector<std::string> triggers = {
      "CREATE TRIGGER bloqueo BEFORE UPDATE ON papelera BEGIN SELECT RAISE(ABORT, 'sin "
      "sitio'); END",
      "CREATE TRIGGER bloqueo BEFORE UPDATE ON acciones BEGIN SELECT RAISE(ABORT, 'sin "
      "sitio'); END"};
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    SCOPED_TRACE(triggers[i]);
    std::string original = pictures_ + "\\f" + std::to_string(i) + ".jpg";
    machine_.write(original, "mover");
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
    EXPECT_EQ(machine_.read(old_place), "mover");
    EXPECT_FALSE(machine_.exists("E:\\.quib\\papelera\\" + std::to_string(id)));
    EXPECT_EQ(live_places(), std::vector<std::string>{old_place});
    EXPECT_EQ(sql("SELECT ruta_destino FROM acciones WHERE id = " + std::to_string(id)), old_place);

    std::vector<std::int64_t> entry{
        std::stoll(sql("SELECT id FROM papelera WHERE accion_id = " + std::to_string(id)))};
    auto restored = trash::restore_trash_entries(ctx, entry);
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(restored->done, 1u) << restored->first_error.value_or("");
    EXPECT_EQ(machine_.read(original), "mover");
  }
}

}  // namespace
}  // namespace quib
