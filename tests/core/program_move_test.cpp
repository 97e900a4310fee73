// Moving programs off the system drive: the linked-folder move with its journal, protection and
// way back, the program_move task through the elevated copy, the winget reinstall and the
// "--mover-programa" mode.
#include "core/programs/program_move.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "base/win_path.h"
#include "core/moves_test_support.h"
#include "core/trash/recovery.h"
#include "platform/emulated/emulated_platform.h"
#include "core/programs/move_classification.h"
#include "core/trash/trash_context.h"
#include "core/trash/views/history.h"
#include "core/trash_test_support.h"
#include "lib/cli_mode.h"
#include "support/helper_process.h"
#include "support/park_helper.h"

namespace quib::test {
namespace {

constexpr const char* kWinget = "C:\\Users\\usuario\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe";
constexpr const char* kApp = "C:\\Program Files\\App";
constexpr const char* kMoveDb = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
constexpr const char* kAppsFolder = "D:\\Biblioteca\\Aplicaciones";
// What Program Files gives its folders: the system and administrators write, users read.

// The elevated copy exiting 3, as when the program was started meanwhile.
QUIB_TEST_HELPER(elevated_exit_3) { return args.empty() ? 1 : 3; }

// Moves the program folder args[1] of the PC args[0] into Aplicaciones and stops for good at the
// start of call number args[3] of the operation args[2], telling its parent "parado" so that it
// can be killed there, as a PC switched off in the middle of the move.
QUIB_TEST_HELPER(program_move_stopped) {
  if (args.size() != 4) return 2;
  test::HelperTrash opened(args[0], kMoveDb);
  if (opened.code != 0) return opened.code;
  auto& faults = opened.faults();
  // The elevated copy's context, as move_program_task opens it.
  auto elevated = trash::open_elevated_trash(opened.db());
  if (!elevated) return 5;
  auto* context = &*elevated;
  const std::string operation = args[2];
  const int stop_at = std::stoi(args[3]);
  test::ParkBefore park(faults, operation, test::at_call(stop_at));
  (void)programs::move_program_folder_linked(*context, args[1], kAppsFolder);
  return 0;
}

class ProgramMoveTest : public MovesFixture {
 protected:
  void SetUp() override {
    pc_.write(std::string(kApp) + "\\app.exe", "MZ programa");
    pc_.write(std::string(kApp) + "\\datos\\config.ini", "a=1");
    ASSERT_TRUE(os().files().set_security_descriptor_tree(kApp, kProgramFilesAcl));
    // The library folder as an administrator made it: nobody else may remove what it holds.
    ASSERT_TRUE(os().files().set_security_descriptor_tree("D:\\Biblioteca", kProgramFilesAcl));
    // The moves run here stand for the elevated copy's, which may change Program Files.
    pc_.pc().set_elevated(true);
  }
  trash::TrashContext context() {
    auto opened = trash::open_trash(db_);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }
  // An Uninstall entry of the machine (or of the user, with `hive`) naming the folder.
  void register_program(const std::string& key, const std::string& name, const std::string& value,
                        platform::Hive hive = platform::Hive::LocalMachine) {
    ASSERT_TRUE(os().registry().set_value(
        hive, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key, name,
        platform::RegValue::sz(value)));
  }
  void queue_child_failure(const std::string& operation) {
    std::ofstream(pc_.dir() / "state" / "failures.json")
        << "{\"" << operation << "\": {\"count\": 1, \"code\": 5}}";
  }
  Result<programs::MoveReply, std::string> move(const std::string& key, bool reinstall = false) {
    return programs::move_program_task(kDbPath, key, reinstall);
  }
};

// What a program folder holds in these tests: a read-only library among its files, as installers
// leave them.
const std::vector<std::pair<std::string, std::string>> kProgramFiles = {
    {"app.exe", "MZ programa"}, {"lib.dll", "MZ biblioteca"}, {"datos\\config.ini", "a=1"}};

class ProgramFolderMoveTest : public ProgramMoveTest {
 protected:
  void write_program(const std::string& folder) {
    for (const auto& [name, content] : kProgramFiles) pc_.write(folder + "\\" + name, content);
    ASSERT_TRUE(os().files().set_attributes(folder + "\\lib.dll", platform::attr::kReadOnly));
  }
  // The program is whole at exactly one place: its folder, or behind a junction there that
  // leads to its copy in Aplicaciones; nothing is left set aside and no action is pending.
  // Whether it moved.
  bool whole_at_one_place(const std::string& folder) {
    const std::string name = folder.substr(folder.rfind('\\') + 1);
    const std::string moved = std::string(kApps) + "\\" + name;
    auto own = os().files().stat(folder, platform::Follow::NoLinks);
    EXPECT_TRUE(own) << folder;
    bool linked = own && own->is_name_surrogate();
    if (linked) {
      EXPECT_EQ(os().files().link_target(folder), moved);
    } else {
      EXPECT_FALSE(pc_.exists(moved)) << moved;
    }
    for (const auto& [file, content] : kProgramFiles) {
      EXPECT_EQ(pc_.read(folder + "\\" + file), content) << file;
    }
    EXPECT_FALSE(pc_.exists(folder + ".quib-moviendo"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'"), "0");
    return linked;
  }
};

// A read-only library no longer stops the removal of the old folder once the junction stands.
TEST_F(ProgramFolderMoveTest, AReadOnlyLibraryMovesWithTheRest) {
  write_program(kApp);
  auto ctx = context();
  auto moved = programs::move_program_folder_linked(ctx, kApp, kApps);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(whole_at_one_place(kApp));
  EXPECT_EQ(rows("SELECT estado, error FROM acciones"), (Rows{{"hecha", "NULL"}}));
}

// Every call of every disk step fails in turn: after the move and the recovery of interrupted
// actions, the program is whole at one place: linked when the move answered success, else in its
// folder.
TEST_F(ProgramFolderMoveTest, EveryFailedStepLeavesTheProgramWholeAtOnePlace) {
  const char* operations[] = {"CopyFile",        "SetFileTime",          "MoveFileEx",
                              "CreateDirectory", "SetSecurityInfo",      "DeviceIoControl",
                              "DeleteFile",      "RemoveDirectory",      "SetFileAttributes"};
  int folder_number = 0;
  for (const char* operation : operations) {
    int failed_calls = 0;
    for (int n = 1; n <= 30; ++n) {
      SCOPED_TRACE(testing::Message() << operation << " #" << n << " fails");
      const std::string folder = "C:\\Program Files\\Prog" + std::to_string(++folder_number);
      write_program(folder);
      auto ctx = context();
      pc_.pc().faults().fail_nth(operation, n, win::kAccessDenied);
      auto moved = programs::move_program_folder_linked(ctx, folder, kApps);
      bool fired = !pc_.pc().faults().pending(operation);
      pc_.pc().faults().clear();
      auto recovered = trash::recover_interrupted_actions(ctx);
      ASSERT_TRUE(recovered) << recovered.error().text();
      // A move that answers a failure leaves the program in its folder.
      EXPECT_EQ(whole_at_one_place(folder), static_cast<bool>(moved));
      if (!fired) break;  // past the operation's last call
      ++failed_calls;
    }
    EXPECT_GT(failed_calls, 0) << operation;
  }
}

// The process stops for good at each step of the move (the PC switched off there): the system
// cleanup's recovery of interrupted actions leaves the program whole at one place, linked once
// its folder had been set aside, and the action closed.
TEST_F(ProgramFolderMoveTest, AMoveCutAtAnyStepIsFinishedOrTakenBack) {
  struct Case {
    const char* operation;
    int call;  // the call it stops at
    bool linked;
    const char* state;
  };
  // With three files: the first MoveFileEx is the rename across drives that cannot be, the
  // second puts the whole copy in place, the third sets the old folder aside; the junction's own
  // folder is the first RemoveDirectory.
  const Case cases[] = {
      {"CopyFile", 2, false, "fallida"},        {"MoveFileEx", 3, false, "fallida"},
      {"DeviceIoControl", 1, true, "hecha"},    {"DeleteFile", 2, true, "hecha"},
      {"RemoveDirectory", 3, true, "hecha"},
  };
  int folder_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stopped at " << c.operation << " #" << c.call);
    const std::string folder = "C:\\Program Files\\Corte" + std::to_string(++folder_number);
    write_program(folder);
    // The elevated copy's move, as the program runs it.
    test::HelperProcess helper("program_move_stopped",
                               {pc_.dir().string(), folder, c.operation, std::to_string(c.call)},
                               {{platform::emulated::kElevatedEnvVar, "1"}});
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    EXPECT_EQ(helper.wait(), 128 + 9);
    // The system cleanup settles it, from the record the move left.
    pc_.pc().set_system_account(true);
    auto ctx = trash::open_system_trash(db_);
    ASSERT_TRUE(ctx);
    auto recovered = trash::recover_interrupted_actions(*ctx);
    pc_.pc().set_system_account(false);
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(*recovered, 1);
    EXPECT_EQ(whole_at_one_place(folder), c.linked);
    EXPECT_EQ(sql("SELECT estado FROM acciones ORDER BY id DESC LIMIT 1"), c.state);
  }
}

TEST_F(ProgramMoveTest, LinkedMoveKeepsTheProgramsProtection) {
  const std::string moved = std::string(kApps) + "\\App";
  // The copy keeps each entry's creation time, as a move does.
  const std::vector<std::pair<std::string, platform::FileTime>> born = {
      {"", platform::FileTime{platform::FileDuration{16'800'000'000'000'000}}},
      {"\\app.exe", platform::FileTime{platform::FileDuration{16'800'000'100'000'000}}},
      {"\\datos", platform::FileTime{platform::FileDuration{16'800'000'200'000'000}}},
      {"\\datos\\config.ini", platform::FileTime{platform::FileDuration{16'800'000'300'000'000}}}};
  for (const auto& [rest, when] : born) {
    ASSERT_TRUE(os().files().set_times(kApp + rest, when, std::nullopt, std::nullopt));
  }
  auto ctx = context();
  ASSERT_TRUE(programs::move_program_folder_linked(ctx, kApp, kApps));
  for (const auto& [rest, when] : born) {
    auto stat = os().files().stat(moved + rest, platform::Follow::NoLinks);
    ASSERT_TRUE(stat) << rest;
    EXPECT_EQ(stat->created, when) << rest;
  }
  auto own = os().files().stat(kApp, platform::Follow::NoLinks);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->is_name_surrogate());
  EXPECT_EQ(os().files().link_target(kApp), moved);
  EXPECT_EQ(pc_.read(std::string(kApp) + "\\datos\\config.ini"), "a=1");
  for (std::string path : {moved, moved + "\\app.exe", moved + "\\datos\\config.ini"}) {
    EXPECT_EQ(os().files().security_descriptor(path), kProgramFilesAcl) << path;
  }
  EXPECT_EQ(rows("SELECT origen, descripcion FROM ejecuciones"),
            (Rows{{"manual", "Mover App a otro disco"}}));
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, motivo FROM acciones"),
            (Rows{{"mover", "hecha", kApp, moved, "Programa movido a otro disco (carpeta enlazada)"}}));
}

// A file of the old copy that refuses its removal in both passes leaves the program moved and
// linked, with what stayed set aside named as the run's failure, so that the history tells where.
TEST_F(ProgramMoveTest, WhatStaysOfTheOldCopyIsTheRunsFailure) {
  auto ctx = context();
  // Once the old copy is set aside, its app.exe fails in the first pass (the first delete) and in
  // the second (the third, after datos\config.ini); the database deletes files of its own before.
  int calls = 0;
  std::function<void()> arm = [&] {
    if (pc_.exists(std::string(kApp) + ".quib-moviendo")) ++calls;
    if (calls == 1 || calls == 3) pc_.pc().faults().fail_next("DeleteFile", 1, win::kAccessDenied);
    if (calls < 3) pc_.pc().faults().run_before_next("DeleteFile", arm);
  };
  pc_.pc().faults().run_before_next("DeleteFile", arm);
  ASSERT_TRUE(programs::move_program_folder_linked(ctx, kApp, kApps));
  EXPECT_EQ(os().files().link_target(kApp), std::string(kApps) + "\\App");
  EXPECT_EQ(sql("SELECT estado FROM acciones"), "hecha");
  EXPECT_TRUE(pc_.exists(std::string(kApp) + ".quib-moviendo"));
  EXPECT_EQ(rows("SELECT correcta, primer_error FROM ejecuciones"),
            (Rows{{"0", "No se pudo borrar del todo la carpeta antigua, apartada en «C:\\Program "
                        "Files\\App.quib-moviendo»: Error del disco: Acceso denegado. (os error "
                        "5)."}}));
}

// The old folder waits set aside until the junction stands: when the junction cannot be made it
// takes its name back, the copy goes, and the move's action fails with the junction's error.
TEST_F(ProgramMoveTest, FailedJunctionLeavesTheFolderInPlace) {
  pc_.mkdirs(std::string(kApps) + "\\App");  // the move lands as "App (2)"
  auto ctx = context();
  pc_.pc().faults().fail_next("DeviceIoControl", 1, win::kAccessDenied);
  auto moved = programs::move_program_folder_linked(ctx, kApp, kApps);
  ASSERT_FALSE(moved);
  EXPECT_EQ(pc_.read(std::string(kApp) + "\\app.exe"), "MZ programa");
  auto own = os().files().stat(kApp, platform::Follow::NoLinks);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->is_reparse_point());
  EXPECT_FALSE(pc_.exists("C:\\Program Files\\App (2)"));
  EXPECT_EQ(os().files().security_descriptor(std::string(kApp) + "\\app.exe"), kProgramFilesAcl);
  EXPECT_FALSE(pc_.exists(std::string(kApps) + "\\App (2)"));
  EXPECT_FALSE(pc_.exists(std::string(kApp) + ".quib-moviendo"));
  EXPECT_EQ(rows("SELECT estado, ruta_destino, motivo, error FROM acciones ORDER BY id"),
            (Rows{{"fallida", std::string(kApps) + "\\App (2)",
                   "Programa movido a otro disco (carpeta enlazada)",
                   "Error del disco: Acceso denegado. (os error 5)."}}));
  EXPECT_EQ(sql("SELECT fin IS NOT NULL FROM ejecuciones"), "1");
}

TEST_F(ProgramMoveTest, MoveTaskThroughTheElevatedCopy) {
  // The user's side asks for the elevated copy here.
  pc_.pc().set_elevated(false);
  test::ChildHelperScope elevated_copy("elevated_quib");
  register_program("App", "InstallLocation", kApp);
  const std::uint64_t size = 2 * kMoveGiB;
  add_program("app", "App", kApp, size);
  pc_.edit([&](auto& config) { config.drive('D')->free_bytes = size - 1; });
  EXPECT_EQ(move("app"), fail(std::string("No hay espacio suficiente en D: para App.")));
  pc_.edit([&](auto& config) { config.drive('D')->free_bytes = size; });

  run_process(std::string(kApp) + "\\app.exe");
  EXPECT_EQ(move("app"), (programs::MoveReply{false, "", true}));
  std::filesystem::remove(pc_.dir() / "state" / "processes.json");

  add_service("AppSvc", std::string(kApp) + "\\app.exe");
  EXPECT_EQ(move("app"), fail(std::string("App tiene un servicio de Windows: moverlo podría "
                                          "estropearlo, así que se queda donde está.")));
  ASSERT_TRUE(os().registry().delete_key(platform::Hive::LocalMachine,
                                         "SYSTEM\\CurrentControlSet\\Services\\AppSvc"));

  pc_.edit([](auto& config) { config.elevation = platform::emulated::ElevationPolicy::Refuse; });
  EXPECT_EQ(move("app"), fail(std::string("No se concedió el permiso de administrador: no se ha movido nada.")));
  pc_.edit([](auto& config) { config.elevation = platform::emulated::ElevationPolicy::Accept; });
  // Nothing moved: the three refusals are failed actions only.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado <> 'fallida'"), "0");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "3");

  queue_child_failure("DeviceIoControl");
  EXPECT_EQ(move("app"), (programs::MoveReply{
                             false, "No se pudo mover App. Consulta el registro de Quib para revisar el resultado.",
                             false}));
  EXPECT_FALSE(os().files().stat(kApp, platform::Follow::NoLinks)->is_reparse_point());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "4");

  EXPECT_EQ(move("app"), (programs::MoveReply{true,
                                              "App está ahora en D:\\Biblioteca\\Aplicaciones. Funciona igual "
                                              "que antes y sus datos están intactos.",
                                              false}));
  EXPECT_EQ(os().files().link_target(kApp), std::string(kApps) + "\\App");
  EXPECT_EQ(os().files().security_descriptor(std::string(kApps) + "\\App\\app.exe"), kProgramFilesAcl);

  // Every move that did not happen is in the history with its reason, once: the refusals before
  // the elevated copy in runs of their own, each with its failed move (the history lists only
  // runs with actions), the failure inside it in the run it wrote; waiting for the open program
  // is no failure.
  EXPECT_EQ(sql("SELECT group_concat(errores || ': ' || coalesce(primer_error, '-'), ' | ') FROM "
                "(SELECT * FROM ejecuciones WHERE descripcion = 'Mover App a otro disco' ORDER BY id)"),
            "1: No hay espacio suficiente en D: para App. | 1: App tiene un servicio de Windows: "
            "moverlo podría estropearlo, así que se queda donde está. | 1: No se concedió el "
            "permiso de administrador: no se ha movido nada. | 1: Error del disco: Acceso denegado. "
            "(os error 5). | 0: -");
  EXPECT_EQ(sql("SELECT group_concat(tipo || ' ' || estado || ' ' || ruta_origen, ' | ') FROM "
                "(SELECT * FROM acciones ORDER BY id LIMIT 3)"),
            std::string("mover fallida ") + kApp + " | mover fallida " + kApp + " | mover fallida " + kApp);
  auto listed = trash::query_history_runs(db_, 10);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 5u);
}

TEST_F(ProgramMoveTest, ElevatedCopyExitingThreeMeansWaiting) {
  test::ChildHelperScope elevated_copy("elevated_exit_3");
  add_program("app", "App", kApp, 2 * kMoveGiB);
  EXPECT_EQ(move("app"), (programs::MoveReply{false, "", true}));
}

// Only a declined prompt is the refusal that nothing moved: a step past its limit may still be
// moving, and a start that failed says why.
TEST_F(ProgramMoveTest, AnElevatedStepThatDidNotEndSaysWhy) {
  add_program("app", "App", kApp, 2 * kMoveGiB);
  pc_.pc().faults().fail_next("ShellExecuteEx", 1, platform::kToolTimedOut);
  EXPECT_EQ(move("app"), fail(std::string("el paso con permisos de administrador no terminó en 2 horas")));
  pc_.pc().faults().fail_next("ShellExecuteEx", 1, win::kAccessDenied);
  EXPECT_EQ(move("app"), fail(std::string("no se pudo empezar el paso con permisos de administrador: "
                                          "Acceso denegado. (os error 5)")));
}

TEST_F(ProgramMoveTest, RefusalsBeforeAnythingMoves) {
  add_program("nada", "Nada", "C:\\Otra\\Nada", 2 * kMoveGiB);
  EXPECT_EQ(move("otro"), fail(std::string("Ese programa ya no está en la lista.")));
  EXPECT_EQ(move("nada"), fail(std::string("Nada no se puede mover de forma segura: moverlo a mano "
                                           "podría estropearlo.")));
  // A folder the elevated command line must not carry (over 400 bytes) is refused before any
  // elevation.
  const std::string deep = "C:\\Program Files\\" + std::string(200, 'a') + "\\" + std::string(200, 'b');
  pc_.mkdirs(deep);
  add_program("deep", "Hondo", deep, 2 * kMoveGiB);
  EXPECT_EQ(move("deep"), fail(std::string("una ruta o un nombre tienen caracteres que no se pueden usar")));
  EXPECT_FALSE(std::filesystem::exists(pc_.dir() / "log" / "elevated.jsonl"));
  exec(db_, "UPDATE perfil SET carpeta_raiz = 'C:\\Biblioteca'");
  EXPECT_EQ(move("nada"), fail(std::string("Conecta o configura otro disco antes de trasladar programas.")));
}

TEST_F(ProgramMoveTest, MoverProgramaMode) {
  const std::string db = kDbPath;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"quib.exe", "--mover-programa", kApp}, 1},
      {{"quib.exe", "--mover-programa", kApp, "D:\\Biblioteca\\Aplicaciones\\", "--db", db}, 1},
      {{"quib.exe", "--mover-programa", kApp, kApps, "--db", "C:\\datos\\otra.db"}, 1},
      {{"quib.exe", "--mover-programa", "C:\\Program Files\\Mal\"x", kApps, "--db", db}, 1},
      {{"quib.exe", "--mover-programa", "C:\\Otra", kApps, "--db", db}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::run_cli_mode(c.args).code, c.code) << c.args.back();
  }
  EXPECT_TRUE(tool_log().empty());  // nothing was probed
  run_process(std::string(kApp) + "\\app.exe");
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--mover-programa", kApp, kApps, "--db", db}).code, 3);
  add_service("AppSvc", std::string(kApp) + "\\app.exe");
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--mover-programa", kApp, kApps, "--db", db}).code, 2);
  EXPECT_TRUE(pc_.exists(std::string(kApp) + "\\app.exe"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "0");
}

// The elevated move checks for itself what the user cannot change: it moves only a folder that an
// Uninstall entry of the machine names (its install location or its uninstaller's folder), never
// one of Windows' own, and only into an Aplicaciones it made itself for the Administrators, held
// without following links, on the drive its name says.
TEST_F(ProgramMoveTest, TheElevatedMoveChecksWhatTheUserCannotChange) {
  const std::string db = kDbPath;
  auto mode = [&](const std::string& folder, const std::string& destination = kApps) {
    return app::run_cli_mode({"quib.exe", "--mover-programa", folder, destination, "--db", db})
        .code;
  };
  auto program = [&](const std::string& folder) { pc_.write(folder + "\\app.exe", "MZ"); };
  auto linked = [&](const std::string& folder) {
    auto own = os().files().stat(folder, platform::Follow::NoLinks);
    return own && own->is_name_surrogate();
  };
  for (const char* system : {"C:\\Program Files\\Common Files", "C:\\Program Files\\Windows Defender",
                             "C:\\Program Files\\Common Files\\Sistema"}) {
    SCOPED_TRACE(system);
    program(system);
    register_program(winpath::file_name(system).value_or(""), "InstallLocation", system);
    EXPECT_EQ(mode(system), 2);
    EXPECT_FALSE(linked(system));
  }
  program("C:\\Program Files\\Solo");
  register_program("Solo", "InstallLocation", "C:\\Program Files\\Solo", platform::Hive::CurrentUser);
  EXPECT_EQ(mode("C:\\Program Files\\Solo"), 2);
  EXPECT_FALSE(linked("C:\\Program Files\\Solo"));
  EXPECT_FALSE(pc_.exists(kApps));

  register_program("App", "InstallLocation", "\"C:\\Program Files\\App\\\"");
  EXPECT_EQ(mode(kApp), 0);
  EXPECT_TRUE(linked(kApp));
  EXPECT_EQ(os().files().owner_sid(kApps), "S-1-5-32-544");
  EXPECT_EQ(os().files().security_descriptor(kApps),
            "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  program("C:\\Program Files\\Desin");
  register_program("Desin", "UninstallString", "\"C:\\Program Files\\Desin\\unins000.exe\" /S");
  EXPECT_EQ(mode("C:\\Program Files\\Desin"), 0);
  EXPECT_TRUE(linked("C:\\Program Files\\Desin"));

  // An Aplicaciones of the user's, and one reached through a junction, receive nothing.
  program("C:\\Program Files\\Otra");
  register_program("Otra", "InstallLocation", "C:\\Program Files\\Otra");
  ASSERT_TRUE(os().files().set_owner_sid(kApps, "S-1-5-21-1000-1000-1000-1001"));
  EXPECT_EQ(mode("C:\\Program Files\\Otra"), 2);
  EXPECT_FALSE(linked("C:\\Program Files\\Otra"));
  pc_.mkdirs("C:\\Windows\\System32");
  ASSERT_TRUE(os().files().create_junction("D:\\Enlace", "C:\\Windows\\System32"));
  EXPECT_EQ(mode("C:\\Program Files\\Otra", "D:\\Enlace\\Aplicaciones"), 2);
  EXPECT_FALSE(linked("C:\\Program Files\\Otra"));
  EXPECT_FALSE(pc_.exists("C:\\Windows\\System32\\Aplicaciones"));
  EXPECT_EQ(pc_.read("C:\\Program Files\\Otra\\app.exe"), "MZ");

  // Below a library folder the user may change, nothing is made; the history says why.
  ASSERT_TRUE(os().files().remove_tree_no_follow(kApps));
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      "D:\\Biblioteca", "O:S-1-5-21-1000-1000-1000-1001D:(A;OICI;FA;;;S-1-5-21-1000-1000-1000-1001)"));
  EXPECT_EQ(mode("C:\\Program Files\\Otra"), 2);
  EXPECT_FALSE(pc_.exists(kApps));
  EXPECT_EQ(sql("SELECT correcta || '|' || primer_error FROM ejecuciones ORDER BY id DESC LIMIT 1"),
            "0|D:\\Biblioteca\\Aplicaciones no es un sitio seguro para los programas: cualquier "
            "usuario puede cambiar D:\\Biblioteca.");
}

class ReinstallTest : public MovesFixture {
 protected:
  void answer_winget(std::vector<std::string> args, std::int64_t code, const std::string& out = "") {
    if (args.back() != "**") {
      args.emplace_back("--accept-source-agreements");
      args.emplace_back("--disable-interactivity");
    }
    answer_tool(kWinget, std::move(args), code, out);
  }
  std::vector<std::string> winget_runs() {
    std::vector<std::string> runs;
    for (const std::string& line : tool_log()) {
      auto json = nlohmann::json::parse(line);
      if (json["program"] != kWinget) continue;
      std::string joined;
      for (const auto& arg : json["args"]) joined += (joined.empty() ? "" : " ") + arg.get<std::string>();
      runs.push_back(joined);
    }
    return runs;
  }
};

TEST_F(ReinstallTest, TakenFolderOrUnknownInstallerSkipsEverything) {
  answer_winget({"show", "--id", "Acme.App", "-e", "--source", "winget"}, 0, "Installer Type: inno\n");
  pc_.mkdirs(std::string(kApps) + "\\App");
  auto reply = programs::reinstall_with_winget_location("Acme.App", "App", std::nullopt, kApp, kApps);
  EXPECT_EQ(reply, (programs::MoveReply{false,
                                        "Se omitió App: la carpeta de destino está ocupada o winget no "
                                        "ofrece un instalador compatible para su versión.",
                                        false}));
  EXPECT_TRUE(winget_runs().empty());
}

TEST_F(ReinstallTest, IgnoredLocationAndRecovery) {
  answer_winget({"show", "--id", "Acme.App", "-e", "--source", "winget", "--version", "1.0"}, 0,
                "Installer Type: inno\n");
  answer_winget({"uninstall", "--id", "Acme.App", "-e", "--silent"}, 0);
  answer_winget({"install", "**"}, 0);
  auto reply = programs::reinstall_with_winget_location("Acme.App", "App", "1.0", kApp, kApps);
  EXPECT_EQ(reply, (programs::MoveReply{
                       false, "App se ha reinstalado, pero su instalador ignoró la carpeta de destino.", false}));
  EXPECT_EQ(winget_runs().back(),
            "install --id Acme.App -e --source winget --silent --accept-package-agreements --version 1.0 "
            "--location D:\\Biblioteca\\Aplicaciones\\App --accept-source-agreements --disable-interactivity");

  answer_winget({"install", "**"}, 1);
  reply = programs::reinstall_with_winget_location("Acme.App", "App", "1.0", kApp, kApps);
  EXPECT_EQ(reply.message, "No se pudo trasladar ni reinstalar App. Puedes recuperar el programa con su "
                           "instalador oficial (paquete Acme.App).");
  EXPECT_EQ(winget_runs().back(),
            "install --id Acme.App -e --source winget --silent --accept-package-agreements --version 1.0 "
            "--location C:\\Program Files\\App --accept-source-agreements --disable-interactivity");
}

}  // namespace
}  // namespace quib::test
