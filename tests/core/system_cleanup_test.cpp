// The system cleanup as the system account runs it ("--limpieza-sistema" on an elevated PC):
// test mode only probes the disks and empties the expired trash; on the real folders nothing it
// acts on comes from rows the user can write, and what it removes reaches its report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "core/maintenance/pass.h"
#include "core/maintenance/pass_report.h"
#include "core/maintenance/steps.h"
#include "core/paths/machine_folder.h"
#include "core/programs/program_move.h"
#include "core/programs/quarantine.h"
#include "core/rules/rules.h"
#include "core/space_test_support.h"
#include "core/trash/journal.h"
#include "core/trash/recovery.h"
#include "core/trash/send_to_trash.h"
#include "core/trash/trash_context.h"
#include "lib/cli_mode.h"
#include "platform/emulated/disk_health_state.h"
#include "support/helper_process.h"
#include "support/park_helper.h"
#include "support/pc_log.h"

namespace quib::maintenance {
namespace {

using test::kTestGiB;

constexpr const char* kThumbnailKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\Thumbnail Cache";

class SystemCleanupTest : public test::SpaceFixture {
 protected:
  SystemCleanupTest() {
    platform::emulated::write_disk_state(pc_.dir(), nlohmann::json::parse(R"({"disks": [
        {"number": 0, "name": "Samsung SSD", "media": "SSD", "health": "Healthy",
         "operational": ["OK"], "letters": ["C:", "D:"]}]})"));
    pc_.pc().set_elevated(true);
  }
  PassReport system_pass() {
    auto report = run_maintenance_pass(kDbPath, PassKind::system_cleanup, PassStart::scheduled);
    EXPECT_TRUE(report) << report.error();
    return report.value_or(PassReport{});
  }
  // A file of D:\Fotos that an elevated run put in the trash, whose 30 days are over.
  void expired_trash_entry() {
    add_folder("D:\\Fotos", "imagenes");
    pc_.write("D:\\Fotos\\vieja.jpg", "vieja");
    auto opened = trash::open_elevated_trash(db_);
    ASSERT_TRUE(opened);
    auto& ctx = *opened;
    auto run = trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    ASSERT_TRUE(run);
    ASSERT_TRUE(trash::send_to_trash(ctx, *run, "D:\\Fotos\\vieja.jpg", "motivo"));
    test::exec(db_, "UPDATE papelera SET borrar_despues_de = '2025-02-01T00:00:00Z'");
  }
  // An item of the previous system's quarantine from long ago.
  std::string old_quarantine_item() {
    const auto folder = programs::previous_system_quarantine_dir();
    EXPECT_TRUE(folder);
    const std::string item = folder.value_or("?") + "\\2024-01-01\\viejo.dll";
    pc_.write(item, "12345");
    return item;
  }
  bool thumbnail_cache_kept() {
    auto value = os().registry().value(platform::Hive::LocalMachine, kThumbnailKey, "Autorun");
    return value && *value == platform::RegValue::dword(0);
  }
};

TEST_F(SystemCleanupTest, TestModeOnlyProbesTheDisksAndEmptiesTheTrash) {
  set_drive('C', 256 * kTestGiB, 1 * kTestGiB);
  set("repartir_espacio", "1");
  expired_trash_entry();
  const std::string quarantined = old_quarantine_item();
  pc_.write("C:\\Windows\\Temp\\viejo.tmp", "t");

  const PassReport report = system_pass();
  EXPECT_TRUE(report.ran);
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(sql("SELECT eliminado_en IS NOT NULL FROM papelera"), "1");
  EXPECT_TRUE(setting("salud_discos").has_value());
  EXPECT_TRUE(pc_.exists(quarantined));
  EXPECT_TRUE(pc_.exists("C:\\Windows\\Temp\\viejo.tmp"));
  EXPECT_FALSE(thumbnail_cache_kept());
  EXPECT_EQ(test::log_lines(pc_, "tools.jsonl").size(),
            1u);  // the reliability script alone
}

// Rows planted in quib.db lead nowhere: a rule pointed at C:\Windows plans its own folders, a
// program row is no program to move, a trash row outside the trash is not deleted. The old
// quarantine's count and bytes reach the report.
TEST_F(SystemCleanupTest, PlantedRowsTouchNothingAndTheQuarantineIsCounted) {
  set("actuar_en_carpetas_reales", "1");
  set("repartir_espacio", "1");
  set_drive('C', 256 * kTestGiB, 1 * kTestGiB);
  const std::string quarantined = old_quarantine_item();
  pc_.write("C:\\Windows\\sistema.dll", "s");
  pc_.write("C:\\Windows\\Temp\\viejo.tmp", "t");
  for (const char* aged : {"C:\\Windows\\sistema.dll", "C:\\Windows\\Temp\\viejo.tmp"}) {
    set_modified_tree(aged, test::test_time() - std::chrono::hours(24 * 10));
  }
  pc_.write("C:\\Program Files\\Windows Defender\\MsMpEng.exe", std::string(4096, 'x'));
  test::exec(db_, "INSERT INTO programas (clave, nombre, editor, ruta, unidad, tamano) VALUES "
                  "('defender', 'Windows Defender', 'Otro', 'C:\\Program Files\\Windows Defender', "
                  "'C:', 99999999999)");
  auto listed = rules::list_rules(db_);
  ASSERT_TRUE(listed);
  test::exec(db_, "UPDATE reglas SET carpetas = '[\"C:\\\\Windows\"]', filtro = '{\"days\":1}' "
                  "WHERE clave = 'temporales_sistema'");
  test::exec(db_,
             "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (70, "
             "'2025-01-01T00:00:00Z', 'manual', 'Plantada')");
  test::exec(db_,
             "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES (70, "
             "70, '2025-01-01T00:00:00Z', 'papelera', 'hecha', 'C:\\Windows\\x')");
  test::exec(db_,
             "INSERT INTO papelera (accion_id, ruta_original, ruta_en_papelera, entrada_en, "
             "borrar_despues_de) VALUES (70, 'C:\\Windows\\x', 'C:\\Windows\\sistema.dll', "
             "'2024-12-01T00:00:00Z', '2025-01-01T00:00:00Z')");

  const PassReport report = system_pass();
  EXPECT_TRUE(pc_.exists("C:\\Windows\\sistema.dll"));
  EXPECT_TRUE(pc_.exists("C:\\Program Files\\Windows Defender\\MsMpEng.exe"));
  EXPECT_FALSE(pc_.exists("D:\\Aplicaciones\\Windows Defender"));
  EXPECT_FALSE(pc_.exists(quarantined));
  EXPECT_FALSE(pc_.exists("C:\\Windows\\Temp\\viejo.tmp"));
  // The rule's one file and the quarantine's one item; the cleaners of a low drive Windows lacks
  // here fail.
  EXPECT_EQ(report.cleaned, 2u);
  EXPECT_EQ(report.freed_bytes, 6u);
  EXPECT_EQ(report.failures,
            (std::vector<std::string>{"No se pudo hacer la limpieza de componentes de Windows: El "
                                      "sistema no puede encontrar el archivo especificado. (os "
                                      "error 2)",
                                      "No he podido preparar el Liberador de espacio de Windows."}));
  EXPECT_TRUE(thumbnail_cache_kept());
}

// A user's folder in C:\\Windows\\Temp whose subfolder is swapped for a junction to System32 while
// the system account empties it: the deletes stay in the folder the pass holds, System32 stays
// whole, and what went is in the history.
TEST_F(SystemCleanupTest, AJunctionSwappedInDuringTheTempRuleLeadsNowhere) {
  set("actuar_en_carpetas_reales", "1");
  pc_.write("C:\\Windows\\System32\\zzdir\\importante.dll", "sistema");
  pc_.write("C:\\Windows\\Temp\\evil\\sub\\a.tmp", "");
  pc_.write("C:\\Windows\\Temp\\evil\\sub\\zzdir\\b.tmp", "");
  set_modified_tree("C:\\Windows\\Temp\\evil", test::test_time() - std::chrono::hours(24 * 10));
  // At the pass's first delete, once it has looked into sub: sub moves aside and a junction to
  // System32 takes its name.
  pc_.pc().faults().run_before_next("DeleteFile", [] {
    ASSERT_TRUE(os().files().rename("C:\\Windows\\Temp\\evil\\sub",
                                    "C:\\Windows\\Temp\\evil\\apartada"));
    ASSERT_TRUE(os().files().create_junction("C:\\Windows\\Temp\\evil\\sub",
                                             "C:\\Windows\\System32"));
  });

  const PassReport report = system_pass();
  EXPECT_EQ(pc_.read("C:\\Windows\\System32\\zzdir\\importante.dll"), "sistema");
  EXPECT_FALSE(pc_.exists("C:\\Windows\\Temp\\evil"));
  EXPECT_EQ(report.cleaned, 1u);
  EXPECT_EQ(sql("SELECT tipo || ' ' || estado || ' ' || ruta_origen FROM acciones"),
            "borrar_temporal hecha C:\\Windows\\Temp\\evil");
}

// A big program the machine's Uninstall entries name goes behind a link into <root>\Aplicaciones
// while the system drive is low, only off the system drive and only with repartir_espacio on.
// Aplicaciones is made admin-only below a drive's root as Windows formats it, an empty one a user
// made is taken over, and one that holds a user's files is refused with its reason in the report
// and the history.
TEST_F(SystemCleanupTest, BigProgramsLeaveALowSystemDrive) {
  const std::string program = "C:\\Program Files\\Grande";
  const char* admin_only = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  enum class Apps { missing, protected_folder, user_empty, user_with_file };
  struct Case {
    const char* what;
    const char* root;
    const char* spread;
    Apps apps;
    bool service;  // a Windows service runs from the program's folder
    bool moved;
    std::string failure;  // the report's failure, and the history's
  };
  const std::string not_empty =
      "D:\\Aplicaciones ya tiene cosas de un usuario: saca de ella todo lo que no sea la carpeta "
      "Datos para que Quib la proteja y mueva ahí los programas.";
  const Case cases[] = {
      {"repartir_espacio off", "D:\\", "0", Apps::protected_folder, false, false, ""},
      {"the root on the system drive", "C:\\Biblioteca", "1", Apps::protected_folder, false, false, ""},
      {"a folder with a user's files", "D:\\", "1", Apps::user_with_file, false, false,
       "No se pudo mover Grande: " + not_empty},
      {"a service runs from it", "D:\\", "1", Apps::protected_folder, true, false, ""},
      {"an admin-only folder", "D:\\", "1", Apps::protected_folder, false, true, ""},
      {"no folder yet below the drive's root", "D:\\", "1", Apps::missing, false, true, ""},
      {"an empty folder the user made", "D:\\", "1", Apps::user_empty, false, true, ""},
  };
  const std::string service_key = "SYSTEM\\CurrentControlSet\\Services\\GrandeSvc";
  set("actuar_en_carpetas_reales", "1");
  set_drive('C', 256 * kTestGiB, 1 * kTestGiB);
  ASSERT_TRUE(os().registry().set_value(
      platform::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Grande",
      "DisplayName", platform::RegValue::sz("Grande")));
  ASSERT_TRUE(os().registry().set_value(
      platform::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Grande",
      "InstallLocation", platform::RegValue::sz(program)));
  ASSERT_TRUE(os().registry().set_value(
      platform::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Grande",
      "UninstallString", platform::RegValue::sz(program + "\\unins000.exe")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::exec(db_, "DELETE FROM acciones");
    test::exec(db_, "DELETE FROM ejecuciones");
    test::exec(db_, std::string("UPDATE perfil SET carpeta_raiz = '") + c.root + "'");
    set("repartir_espacio", c.spread);
    const std::string root = c.root;
    const std::string apps = (root.ends_with("\\") ? root : root + "\\") + "Aplicaciones";
    (void)os().files().remove_tree_no_follow(apps);
    // The junction a moved case left where the program was.
    if (auto own = os().files().stat(program, platform::Follow::NoLinks);
        own && own->is_name_surrogate()) {
      ASSERT_TRUE(os().files().remove_directory(program));
    }
    write_sized(program + "\\grande.exe", 2 * kTestGiB);
    ASSERT_TRUE(os().files().set_security_descriptor_tree(program, admin_only));
    if (c.apps != Apps::missing) {
      pc_.pc().set_elevated(c.apps == Apps::protected_folder);
      pc_.mkdirs(apps);
      pc_.pc().set_elevated(true);
      if (c.apps == Apps::protected_folder) {
        ASSERT_TRUE(os().files().set_security_descriptor_tree(apps, admin_only));
      }
      if (c.apps == Apps::user_with_file) pc_.write(apps + "\\mio.txt", "mío");
    }
    const std::string users_descriptor = os().files().security_descriptor(apps).value_or("?");
    if (c.service) {
      ASSERT_TRUE(os().registry().set_value(platform::Hive::LocalMachine, service_key, "ImagePath",
                                            platform::RegValue::sz(program + "\\grande.exe")));
    } else {
      (void)os().registry().delete_key(platform::Hive::LocalMachine, service_key);
    }
    const PassReport report = system_pass();
    std::vector<std::string> moves;
    for (const std::string& failure : report.failures) {
      if (failure.starts_with("No se pudo mover")) moves.push_back(failure);
    }
    EXPECT_EQ(moves, c.failure.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{c.failure});
    EXPECT_EQ(test::scalar(db_, "SELECT coalesce(group_concat(descripcion || '|' || correcta || "
                                "'|' || coalesce(primer_error, ''), ';'), '') FROM ejecuciones "
                                "WHERE descripcion LIKE 'Mover %'"),
              c.failure.empty() ? (c.moved ? "Mover Grande a otro disco|1|" : "")
                                : "Mover Grande a otro disco|0|" + not_empty);
    EXPECT_EQ(pc_.exists(apps + "\\Grande\\grande.exe"), c.moved);
    auto stat = os().files().stat(program, platform::Follow::NoLinks);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->is_name_surrogate(), c.moved);
    if (c.apps == Apps::user_with_file) {
      // Refused, the folder is left as the user had it: their file in it, and still theirs.
      EXPECT_EQ(pc_.read(apps + "\\mio.txt"), "mío");
      EXPECT_EQ(os().files().security_descriptor(apps), users_descriptor);
      EXPECT_NE(users_descriptor, admin_only);
      EXPECT_NE(os().files().owner_sid(apps).value_or("?"), "S-1-5-32-544");
    }
    if (c.moved) {
      EXPECT_EQ(os().files().security_descriptor(apps), admin_only);
      EXPECT_EQ(os().files().owner_sid(apps), "S-1-5-32-544");
    }
  }
}

// Each account settles only its own interrupted actions: a move that the system account's pass
// has pending stays so through the user's recovery (the pass may be halfway through it in
// session 0, where the user's locks never reach), and the system pass settles it at its start.
TEST_F(SystemCleanupTest, EachAccountSettlesOnlyItsOwnInterruptedActions) {
  auto pending_move = [&](const std::string& from) {
    auto ctx = trash::open_elevated_trash(db_);
    EXPECT_TRUE(ctx);
    auto run = trash::start_run(*ctx, trash::RunOrigin::Programada, std::nullopt, "Mover");
    EXPECT_TRUE(run);
    auto action = trash::insert_pending_action(*ctx, *run, trash::ActionKind::Mover, from,
                                               std::string("D:\\Aplicaciones\\X"), true, 0,
                                               "motivo", std::nullopt);
    EXPECT_TRUE(action);
    return action.value_or(0);
  };
  auto state = [&](std::int64_t id) {
    return test::scalar(db_, "SELECT estado FROM acciones WHERE id = " + std::to_string(id));
  };
  pc_.pc().set_system_account(true);
  const std::int64_t systems = pending_move("C:\\Program Files\\Del sistema");
  pc_.pc().set_system_account(false);
  pc_.pc().set_elevated(false);
  const std::int64_t users = pending_move("C:\\Users\\usuario\\Del usuario");
  EXPECT_EQ(test::scalar(db_, "SELECT group_concat(cuenta, ' ') FROM ejecuciones ORDER BY id"),
            "S-1-5-18 " + pc_.pc().config().user_sid);

  auto ctx = trash::open_trash(db_);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(trash::recover_interrupted_actions(*ctx).value_or(-1), 1);
  EXPECT_EQ(state(users), "fallida");
  EXPECT_EQ(state(systems), "pendiente");

  pc_.pc().set_system_account(true);
  pc_.pc().set_elevated(true);
  (void)system_pass();
  EXPECT_EQ(state(systems), "fallida");
  EXPECT_EQ(test::scalar(db_, "SELECT error FROM acciones WHERE id = " + std::to_string(systems)),
            "Se interrumpió (Quib se cerró o el PC se apagó): no se encuentra");
}

// Rows the user planted for the system account to settle: another administrator's folder in
// carpetas, a run in the system account's name, and pending program moves, one to remove that
// administrator's Documents (a folder of the user's waiting aside that holds more than it), one
// to make a junction in that administrator's AppData lead to a folder of the user's. The system
// cleanup settles none of them on the disk: nothing of theirs is its own.
TEST_F(SystemCleanupTest, RowsTheUserPlantedSettleNothingOnTheDisk) {
  const std::string linked(trash::kMotiveLinkedProgramMove);
  pc_.write("C:\\Users\\admin2\\Documents\\carta.txt", "carta");
  pc_.mkdirs("C:\\Users\\admin2\\AppData\\Local");
  pc_.pc().set_elevated(false);
  pc_.write("C:\\Users\\usuario\\AppData\\Local\\Cosa.quib-moviendo\\carta.txt", "carta");
  pc_.write("C:\\Users\\usuario\\AppData\\Local\\Cosa.quib-moviendo\\otra.txt", "otra");
  pc_.write("D:\\.quib\\papelera\\91\\Cosa\\config.ini", "mía");
  test::exec(db_, "INSERT INTO carpetas (ruta, tipo) VALUES ('C:\\Users\\admin2', 'otra')");
  test::exec(db_,
             "INSERT INTO ejecuciones (id, inicio, origen, descripcion, cuenta) VALUES (90, "
             "'2025-01-01T00:00:00Z', 'manual', 'Plantada', 'S-1-5-18')");
  test::exec(db_,
             "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, "
             "ruta_destino, motivo) VALUES (90, 90, '2025-01-01T00:00:00Z', 'mover', 'pendiente', "
             "'C:\\Users\\usuario\\AppData\\Local\\Cosa', 'C:\\Users\\admin2\\Documents', '" +
                 linked + "'), (91, 90, '2025-01-01T00:00:00Z', 'mover', 'pendiente', "
                 "'C:\\Users\\admin2\\AppData\\Local\\Cosa', 'D:\\.quib\\papelera\\91\\Cosa', '" +
                 linked + "')");
  pc_.pc().set_system_account(true);
  pc_.pc().set_elevated(true);
  (void)system_pass();
  EXPECT_EQ(pc_.read("C:\\Users\\admin2\\Documents\\carta.txt"), "carta");
  EXPECT_FALSE(os().files().stat("C:\\Users\\admin2\\AppData\\Local\\Cosa",
                                 platform::Follow::NoLinks));
  EXPECT_EQ(pc_.read("C:\\Users\\usuario\\AppData\\Local\\Cosa.quib-moviendo\\otra.txt"), "otra");
  EXPECT_EQ(pc_.read("D:\\.quib\\papelera\\91\\Cosa\\config.ini"), "mía");
}

// The system account's guard admits no managed folder from the user's rows: neither a folder of
// carpetas nor the library root; the elevated copy of the user's own run still admits both.
TEST_F(SystemCleanupTest, TheSystemAccountsGuardAdmitsNoFolderOfTheUsersRows) {
  add_folder("C:\\Users\\admin2", "otra");
  test::exec(db_, "UPDATE perfil SET carpeta_raiz = 'D:\\Biblioteca'");
  for (const char* path : {"C:\\Users\\admin2\\Documents", "D:\\Biblioteca\\Fotos"}) {
    SCOPED_TRACE(path);
    auto system = trash::open_system_trash(db_);
    ASSERT_TRUE(system);
    EXPECT_EQ(trash::check_path_safe(*system, path, paths::GuardMode::Act),
              paths::outside_managed_folders_reason());
    auto users = trash::open_elevated_trash(db_);
    ASSERT_TRUE(users);
    EXPECT_EQ(trash::check_path_safe(*users, path, paths::GuardMode::Act), std::nullopt);
  }
}

// The elevated copy's move of a program folder, stopped for good before the given call of an
// emulated operation (the PC switched off there).
QUIB_TEST_HELPER(elevated_move_stopped) {
  if (args.size() != 4) return 2;
  test::HelperTrash opened(args[0], "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db");
  if (opened.code != 0) return opened.code;
  auto context = trash::open_elevated_trash(opened.db());
  if (!context) return 5;
  test::ParkBefore park(opened.faults(), args[2], test::at_call(std::stoi(args[3])));
  (void)programs::move_program_folder_linked(*context, args[1], "D:\\Aplicaciones");
  return 0;
}

// A move of the elevated copy cut off for good is left by the user's next start, which cannot
// tell it from one in flight nor change Program Files, and settled by the system cleanup from
// the record the move left: linked once the folder waited aside, else put back with the copy
// gone; the record goes with it.
TEST_F(SystemCleanupTest, AnElevatedMoveCutOffIsSettledByTheSystemCleanup) {
  const char* admin_only = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  pc_.mkdirs("D:\\Aplicaciones");
  ASSERT_TRUE(os().files().set_security_descriptor_tree("D:\\Aplicaciones", admin_only));
  struct Case {
    const char* operation;
    int call;
    bool linked;
    const char* state;
  };
  // The junction is the first DeviceIoControl; the second CopyFile copies the second file.
  const Case cases[] = {{"DeviceIoControl", 1, true, "hecha"}, {"CopyFile", 2, false, "fallida"}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::string name = "Cortado" + std::to_string(++number);
    const std::string folder = "C:\\Program Files\\" + name;
    const std::string moved = "D:\\Aplicaciones\\" + name;
    pc_.write(folder + "\\app.exe", "MZ programa");
    pc_.write(folder + "\\datos\\config.ini", "a=1");
    ASSERT_TRUE(os().files().set_security_descriptor_tree(folder, admin_only));
    std::map<std::string, std::string> env = pc_.helper_env();
    env[platform::emulated::kElevatedEnvVar] = "1";
    test::HelperProcess helper("elevated_move_stopped",
                               {pc_.dir().string(), folder, c.operation, std::to_string(c.call)},
                               env);
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    (void)helper.wait();
    const std::string last = "SELECT estado FROM acciones ORDER BY id DESC LIMIT 1";

    pc_.pc().set_elevated(false);
    auto users = trash::open_trash(db_);
    ASSERT_TRUE(users);
    ASSERT_TRUE(trash::recover_interrupted_actions(*users));
    EXPECT_EQ(sql(last), "pendiente");

    pc_.pc().set_system_account(true);
    pc_.pc().set_elevated(true);
    (void)system_pass();
    pc_.pc().set_system_account(false);
    EXPECT_EQ(sql(last), c.state);
    auto own = os().files().stat(folder, platform::Follow::NoLinks);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->is_name_surrogate(), c.linked);
    EXPECT_EQ(pc_.exists(moved), c.linked);
    EXPECT_FALSE(pc_.exists(folder + ".quib-moviendo"));
    EXPECT_EQ(pc_.read(folder + "\\datos\\config.ini"), "a=1");
    auto machine = os().files().list("C:\\ProgramData\\Quib");
    ASSERT_TRUE(machine);
    for (const auto& entry : *machine) EXPECT_FALSE(entry.name.starts_with("acto-")) << entry.name;
  }
}

// The same cut-off move of a program folder that every user may change, its old copy waiting
// aside: while the system cleanup removes that copy, the user swaps one of its folders for a
// junction to a folder of Windows, after the copy's listing and before the removal reaches it.
// The removal goes through folders held from the checked one down, so the junction goes as
// itself and nothing behind it is touched.
TEST_F(SystemCleanupTest, AJunctionPutIntoTheOldCopyLeadsTheSettlingNowhere) {
  const char* users_change = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)";
  const char* admins_only = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::string folder = "C:\\Program Files\\Juego";
  const std::string aside = folder + ".quib-moviendo";
  const std::string victim = "C:\\Windows\\System32\\zzvictim";
  pc_.mkdirs("D:\\Aplicaciones");
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      "D:\\Aplicaciones", "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"));
  pc_.write(folder + "\\app.exe", "MZ programa");
  pc_.write(folder + "\\datos\\a.dat", "a");
  pc_.write(folder + "\\datos\\zzdir\\c.dat", "c");
  ASSERT_TRUE(os().files().set_security_descriptor_tree(folder, users_change));
  pc_.write(victim + "\\importante.dll", "sistema");
  ASSERT_TRUE(os().files().set_security_descriptor_tree(victim, admins_only));
  // Stopped before the junction: the copy is whole and the old folder waits aside.
  std::map<std::string, std::string> env = pc_.helper_env();
  env[platform::emulated::kElevatedEnvVar] = "1";
  test::HelperProcess helper("elevated_move_stopped",
                             {pc_.dir().string(), folder, "DeviceIoControl", "1"}, env);
  ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
  helper.kill();
  (void)helper.wait();
  ASSERT_TRUE(pc_.exists(aside + "\\datos\\zzdir\\c.dat"));

  // The old copy's first file goes, then its datos folder is listed and its first file goes:
  // just before that second deletion the user makes the swap.
  auto& faults = pc_.pc().faults();
  int deletions = 0;
  bool swapped = false;
  std::function<void()> watch = [&] {
    if (pc_.exists(aside) && ++deletions == 2) {
      pc_.pc().set_system_account(false);
      pc_.pc().set_elevated(false);
      EXPECT_TRUE(os().files().rename(aside + "\\datos\\zzdir", aside + "\\datos\\apartada"));
      EXPECT_TRUE(os().files().create_junction(aside + "\\datos\\zzdir", victim));
      pc_.pc().set_system_account(true);
      pc_.pc().set_elevated(true);
      swapped = true;
      return;
    }
    faults.run_before_next("DeleteFile", watch);
  };
  faults.run_before_next("DeleteFile", watch);
  pc_.pc().set_system_account(true);
  pc_.pc().set_elevated(true);
  (void)system_pass();
  pc_.pc().set_system_account(false);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(pc_.read(victim + "\\importante.dll"), "sistema");
  EXPECT_EQ(sql("SELECT estado FROM acciones ORDER BY id DESC LIMIT 1"), "hecha");
  EXPECT_EQ(os().files().link_target(folder), "D:\\Aplicaciones\\Juego");
  EXPECT_EQ(pc_.read("D:\\Aplicaciones\\Juego\\datos\\zzdir\\c.dat"), "c");
  EXPECT_FALSE(pc_.exists(aside));
}

// Without administrator rights the thumbnail cache's switch cannot be written: its own failure.
TEST_F(SystemCleanupTest, NotElevatedTheThumbnailCacheFails) {
  pc_.pc().set_elevated(false);
  EXPECT_EQ(keep_thumbnail_cache(), std::string(kThumbnailCacheFailed));
  EXPECT_FALSE(thumbnail_cache_kept());
}

// The system cleanup's lock as another process holds it: the account and elevation come from
// the environment. Says "held" or "busy" and sleeps until killed.
QUIB_TEST_HELPER(hold_system_cleanup_lock) {
  if (!args.empty() || !test::install_pc_from_environment()) return 90;
  auto lock = try_lock_system_cleanup();
  std::printf("%s\n", lock ? "held" : "busy");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

class SystemCleanupLockTest : public SystemCleanupTest {
 protected:
  static constexpr const char* kMachine = "C:\\ProgramData\\Quib";
  void as_system(bool system) {
    pc_.pc().set_system_account(system);
    pc_.pc().set_elevated(system);
  }
  // The "at" of the stored system cleanup report, "none" without one.
  std::string stored_at() {
    auto stored = setting("ultima_limpieza_sistema");
    if (!stored) return "none";
    auto report = deserialize_pass_report(*stored);
    return report ? report->at : "unreadable";
  }
};

// A run without administrator rights takes no lock, makes nothing and stores nothing.
TEST_F(SystemCleanupLockTest, ARunWithoutRightsTakesNothingAndStoresNothing) {
  as_system(false);
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--limpieza-sistema", "--db", kDbPath}).code, 0);
  EXPECT_EQ(stored_at(), "none");
  EXPECT_FALSE(pc_.exists(kMachine));
  as_system(true);
  EXPECT_TRUE(system_pass().ran);
  EXPECT_NE(stored_at(), "none");
}

// No user can take the lock first: a user's process that made the old mutex name, and a folder
// of the machine folder's name that a user made with a file of theirs (put aside for them), leave
// the system account's pass to run; afterwards the user can neither open the lock's file nor put
// another file beside it.
TEST_F(SystemCleanupLockTest, NoUserCanMakeTheLockFirstOrHoldIt) {
  const std::string lock_file = std::string(kMachine) + "\\limpieza-sistema.lock";
  as_system(false);
  pc_.write(lock_file, "mío");
  {
    test::HelperProcess squatter("hold_mutex", {"Global\\QuibLimpiezaSistema", "C:\\nunca"},
                                 pc_.helper_env());
    ASSERT_EQ(squatter.read_line(), "held");
    as_system(true);
    const PassReport report = system_pass();
    EXPECT_TRUE(report.ran);
    EXPECT_EQ(stored_at(), report.at);
  }
  auto program_data = os().files().list("C:\\ProgramData");
  ASSERT_TRUE(program_data);
  std::vector<std::string> aside;
  for (const auto& entry : *program_data) {
    if (entry.name.starts_with("Quib.apartada-")) aside.push_back(entry.name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(pc_.read("C:\\ProgramData\\" + aside[0] + "\\limpieza-sistema.lock"), "mío");
  EXPECT_EQ(os().files().security_descriptor(kMachine),
            std::string(paths::kMachineFolderDescriptor));

  as_system(false);
  for (platform::Disposition disposition :
       {platform::Disposition::OpenExisting, platform::Disposition::CreateNew}) {
    auto opened = os().files().open(
        disposition == platform::Disposition::CreateNew ? std::string(kMachine) + "\\otro.lock"
                                                        : lock_file,
        platform::OpenOptions{platform::Access::Read, disposition, platform::Share::None});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, win::kAccessDenied);
  }
}

// While an elevated run of the user holds the lock in the user's session, the system account's
// pass in session 0 does not run beside it; the holder's end lets the lock go.
TEST_F(SystemCleanupLockTest, AnElevatedRunOfTheUserKeepsTheSystemAccountsPassOut) {
  std::map<std::string, std::string> elevated_env = pc_.helper_env();
  elevated_env[platform::emulated::kElevatedEnvVar] = "1";
  {
    test::HelperProcess elevated("hold_system_cleanup_lock", {}, elevated_env);
    ASSERT_EQ(elevated.read_line(), "held");
    as_system(true);
    auto refused = run_maintenance_pass(kDbPath, PassKind::system_cleanup, PassStart::scheduled);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ran);
    EXPECT_EQ(stored_at(), "none");
  }
  EXPECT_TRUE(system_pass().ran);
  EXPECT_NE(stored_at(), "none");
}

}  // namespace
}  // namespace quib::maintenance
