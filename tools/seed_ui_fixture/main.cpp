// quib-seed-fixture: creates an emulated PC and seeds it for the browser tests of one screen or
// another, through the core's own functions, so that the screens see real files and rows that
// agree with them. The kinds of the history and trash screens (full, empty) are written by
// history_fixture.cpp, which the Windows tool (windows_main.cpp) shares; what only an emulated PC
// has (its pc.json, drives, icons, disks and scheduled tasks) is made here.
//
//   quib-seed-fixture DIR full    a 125-move run two days ago and a trash run of today: items due
//                                 in 3 hours and in 9.5 days, and an expired one from
//                                 C:\Program Files (administrator rights needed); two program
//                                 installs and an uninstall of today, an install of two days ago
//   quib-seed-fixture DIR empty   an empty journal
//   quib-seed-fixture DIR organization
//                                 what the Organización screen shows on a PC with a data drive
//                                 D: and OneDrive: the library at D:\Biblioteca on the real
//                                 folders, three screenshots ten days old, the rules kept 60, 14
//                                 and 45 days, an Android phone whose camera roll is an input
//                                 folder beside the iPhone bridge, D:\Escáner and the missing
//                                 D:\Fotos antiguas, a learned exception for .pdf downloads, and
//                                 the empty folder D:\Casa to move the library to
//   quib-seed-fixture DIR programs  a PC with a data drive D: and a nearly full C:, and five
//                                 programs in the Uninstall keys with their folders: a big one
//                                 in Program Files, one last used 800 days ago, a suite
//                                 registered in two languages, one of the user's own and a
//                                 runtime that Windows needs
//   quib-seed-fixture DIR assistant the local model's files beside the program (so the assistant
//                                 is ready without a service), Descargas kept 1 month, and a
//                                 saved conversation of a rated answer and a proposal, which
//                                 the next start hands to the assistant's memory
//   quib-seed-fixture DIR space   the demo's drives with C: at 14.9 GiB free, D: «Datos» at 1 GiB
//                                 free and the removable E: unplugged, on two physical disks:
//                                 C:'s healthy SSD and D:'s disk, which Windows reports
//                                 unhealthy
//   quib-seed-fixture DIR first-run a PC on which Quib starts for the first time (every other
//                                 kind counts the first-run wizard as done): C: 80 % full with a
//                                 3 GiB program in C:\Program Files that can move behind a link
//                                 (the programs pass has reviewed it), D: for data, 40 photos
//                                 loose in C:\Users\usuario\Pictures (the user folders
//                                 recorded in the registry, as Windows has them), no library
//                                 root chosen yet, downloads of four
//                                 months ago in D:\Descargas, an iCloudDrive folder, and the
//                                 previous system: D:\Sistema gestión almacenamiento with its
//                                 config.txt, its five scheduled tasks (one enabled), a shortcut
//                                 on the desktop and two entries in the user's Path; the
//                                 program's own executable is installed, so that the wizard's
//                                 hand-over can run elevated
//   quib-seed-fixture DIR settings the demo's drives with the removable E: plugged in as «Copias»
//                                 and registered as the backup disk, its last copy two hours
//                                 ago, and on the Desktop a configuration file exported three
//                                 days ago from another PC (kSettingsConfigFile) to import
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/assistant/conversation.h"
#include "core/assistant/question_log.h"
#include "core/assistant/status.h"
#include "core/drives.h"
#include "core/maintenance/tasks.h"
#include "core/organizer/organizer_settings.h"
#include "core/programs/move_classification.h"
#include "core/programs/program_records.h"
#include "core/programs/programs_pass.h"
#include "core/retire/previous_system.h"
#include "core/rules/learned.h"
#include "core/rules/rules.h"
#include "core/settings/backup_records.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_ops.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "core/trash/trash_context.h"
#include "core/wizard/wizard_state.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/emulated/demo_formats.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/icon_state.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/platform.h"
#include "platform/registry.h"

#include "history_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kLibraryRoot = "D:\\Biblioteca";
constexpr std::string_view kOneDrive = "C:\\Users\\usuario\\OneDrive";
// The configuration file of the settings fixture, for the browser tests' open dialog.
constexpr std::string_view kSettingsConfigFile =
    "C:\\Users\\usuario\\Desktop\\Configuración de Quib 2026-01-10.quib.json";

using quib::fixture::fail;
using quib::fixture::write_file;

// The organization fixture's machine: the minimal PC with a data drive D: and OneDrive.
quib::platform::emulated::PcConfig organization_pc_config() {
  auto config = quib::platform::emulated::minimal_pc_config();
  quib::platform::emulated::DriveConfig data;
  data.letter = 'D';
  data.type = quib::platform::DriveType::Fixed;
  data.label = "Datos";
  data.serial = 0x6A3F1C2E;
  data.total_bytes = 1ULL << 40;
  data.free_bytes = 600ULL << 30;
  config.drives.push_back(data);
  config.environment["OneDrive"] = std::string(kOneDrive);
  return config;
}

quib::OsResult<void> create_folders(std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) TRY(quib::os().files().create_directory(path));
  return {};
}

quib::Result<void> set_rule_days(quib::db::Database& db, std::string_view key, double days) {
  for (const auto& rule : TRY(quib::rules::list_rules(db))) {
    if (rule.key == key) TRY(quib::rules::set_rule_days(db, rule.id, days));
  }
  return {};
}

quib::Result<void> seed_organization(quib::db::Database& db) {
  TRY(quib::fixture::store_library_root(db, kLibraryRoot));

  const std::string camera_roll = fmt::format("{}\\Imágenes\\Álbum de cámara", kOneDrive);
  TRY(create_folders(
      {kLibraryRoot, "D:\\Biblioteca\\Documentos", "D:\\Biblioteca\\Imágenes",
       "D:\\Biblioteca\\Vídeos", "D:\\Biblioteca\\Música", "D:\\Biblioteca\\Descargas", kOneDrive,
       "C:\\Users\\usuario\\OneDrive\\Imágenes", camera_roll, "C:\\Users\\usuario\\iCloudDrive",
       "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone", "D:\\Escáner", "D:\\Casa"}));

  // Three screenshots of 1,000 bytes, last written ten days ago.
  const auto old =
      time_point_cast<quib::platform::FileDuration>(system_clock::now() - hours{24 * 10});
  for (int i = 1; i <= 3; ++i) {
    std::string file =
        fmt::format("{}\\Imágenes\\Capturas de pantalla\\Captura {}.png", kLibraryRoot, i);
    TRY(write_file(file, std::string(1000, 'x')));
    TRY(quib::os().files().set_times(file, std::nullopt, std::nullopt, old));
  }

  TRY(quib::rules::seed_builtin_rules(db));
  TRY(set_rule_days(db, "capturas", 60));
  TRY(set_rule_days(db, "descargas", 14));
  TRY(set_rule_days(db, "papelera_reciclaje", 45));
  TRY(quib::organizer::set_acting_on_real_folders(db, true));
  for (std::string_view input : {std::string_view("C:\\Users\\usuario\\iCloudDrive\\Puente iPhone"),
                                 std::string_view(camera_roll), std::string_view("D:\\Escáner"),
                                 std::string_view("D:\\Fotos antiguas")}) {
    TRY(quib::organizer::add_input_folder_row(db, input));
  }
  if (auto set = quib::settings::set_phone_kind(db, "android"); !set) {
    return tl::make_unexpected(quib::CoreError::invalid(set.error()));
  }
  TRY(quib::settings::set_setting(db, "documentos_sueltos", "0"));
  TRY(quib::rules::write_learned_exceptions(db, {{"descargas", {"pdf"}}}));
  return {};
}

// One program of the programs fixture: its Uninstall subkey and what its folder holds.
struct FixtureProgram {
  std::string_view key;
  std::string_view name;
  std::string_view publisher;
  std::string_view version;
  std::string_view folder;  // empty: no install location
  std::string_view exe;
  std::uint64_t data_bytes;  // one data file of this size beside the executable
  int days_since_use;
  std::uint32_t estimated_kb;
  quib::platform::Hive hive = quib::platform::Hive::LocalMachine;
  std::uint32_t icon_rgb = 0;  // the colour of its executable's icon; 0: no icon
};

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Above the 50 MiB a program needs to count as big while C: is nearly full.
const FixtureProgram kFixturePrograms[] = {
    {"EditorVideoLibre", "Editor de Vídeo Libre", "Estudio Libre", "3.2",
     "C:\\Program Files\\Editor de Video Libre", "editor.exe", 60 * kMiB, 2, 61'440,
     quib::platform::Hive::LocalMachine, 0xE0533D},
    {"VisorFotosClasico", "Visor de Fotos Clásico", "Fotos Abiertas", "1.4",
     "C:\\Program Files\\Visor de Fotos", "visor.exe", 3 * kMiB, 800, 3'072,
     quib::platform::Hive::LocalMachine, 0x2F9E6B},
    {"SuiteOficina - es-es", "Suite de Oficina - es-es", "Oficina Libre", "7.6",
     "C:\\Program Files\\Suite de Oficina", "suite.exe", 20 * kMiB, 30, 20'480,
     quib::platform::Hive::LocalMachine, 0x2F6FD0},
    {"SuiteOficina - en-us", "Suite de Oficina - en-us", "Oficina Libre", "7.6",
     "C:\\Program Files\\Suite de Oficina", "suite.exe", 0, 30, 20'480},
    {"ReproductorLibre", "Reproductor Libre", "Sonido Libre", "2.0",
     "C:\\Users\\usuario\\AppData\\Local\\Programs\\Reproductor Libre", "reproductor.exe",
     1 * kMiB, 1, 1'024, quib::platform::Hive::CurrentUser},
    {"{6F320B93-EE3C-4826-85E0-ADF79F8D4C61}",
     "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.40.33810", "Microsoft Corporation",
     "14.40.33810.0", "", "", 0, 0, 20'480},
};

// A 32 × 32 tile of `rgb` with a white square in its middle, as the executable's icon 0.
quib::OsResult<void> attach_tile_icon(const fs::path& pc_dir, std::string_view exe,
                                      std::uint32_t rgb) {
  quib::platform::emulated::StoredIcon icon;
  icon.pixels.has_color = true;
  icon.pixels.width = 32;
  icon.pixels.height = 32;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool glyph = x >= 10 && x < 22 && y >= 10 && y < 22;
      icon.pixels.bgra.push_back(glyph ? 0xFF : static_cast<std::uint8_t>(rgb));
      icon.pixels.bgra.push_back(glyph ? 0xFF : static_cast<std::uint8_t>(rgb >> 8));
      icon.pixels.bgra.push_back(glyph ? 0xFF : static_cast<std::uint8_t>(rgb >> 16));
      icon.pixels.bgra.push_back(0xFF);
    }
  }
  auto host = TRY(quib::os().files().host_path(exe));
  return quib::platform::emulated::attach_icon(pc_dir, host, icon);
}

quib::OsResult<void> seed_program(const fs::path& pc_dir, const FixtureProgram& p,
                                  system_clock::time_point now) {
  const std::string key = fmt::format("{}\\{}", kUninstallKey, p.key);
  auto set = [&](std::string_view name, quib::platform::RegValue value) {
    return quib::os().registry().set_value(p.hive, key, name, value);
  };
  TRY(set("DisplayName", quib::platform::RegValue::sz(std::string(p.name))));
  TRY(set("DisplayVersion", quib::platform::RegValue::sz(std::string(p.version))));
  TRY(set("Publisher", quib::platform::RegValue::sz(std::string(p.publisher))));
  TRY(set("EstimatedSize", quib::platform::RegValue::dword(p.estimated_kb)));
  // Installed a month before its last use: "20240920".
  std::string day = quib::format_rfc3339_utc(
      time_point_cast<seconds>(now - hours{24 * (p.days_since_use + 30)})).substr(0, 10);
  std::erase(day, '-');
  TRY(set("InstallDate", quib::platform::RegValue::sz(day)));
  if (p.folder.empty()) {
    return set("UninstallString",
               quib::platform::RegValue::sz(fmt::format("MsiExec.exe /X{}", p.key)));
  }
  const std::string folder(p.folder);
  const std::string exe = quib::winpath::join(folder, p.exe);
  const std::string uninstaller = quib::winpath::join(folder, "unins000.exe");
  TRY(set("InstallLocation", quib::platform::RegValue::sz(folder)));
  TRY(set("DisplayIcon", quib::platform::RegValue::sz(exe + ",0")));
  TRY(set("UninstallString", quib::platform::RegValue::sz("\"" + uninstaller + "\"")));
  TRY(write_file(exe, "MZ programa\n"));
  TRY(write_file(uninstaller, "MZ desinstalador\n"));
  const auto used = time_point_cast<quib::platform::FileDuration>(now - hours{24 * p.days_since_use});
  // The last use is the latest access of any executable in the folder, the uninstaller's too.
  TRY(quib::os().files().set_times(exe, std::nullopt, used, used));
  TRY(quib::os().files().set_times(uninstaller, std::nullopt, used, used));
  if (p.icon_rgb != 0) TRY(attach_tile_icon(pc_dir, exe, p.icon_rgb));
  if (p.data_bytes > 0) {
    // A sparse file: the size counts without writing the bytes.
    quib::platform::OpenOptions options;
    options.access = quib::platform::Access::Write;
    options.disposition = quib::platform::Disposition::CreateAlways;
    auto data = TRY(quib::os().files().open(quib::winpath::join(folder, "datos.pak"), options));
    TRY(data->set_size(p.data_bytes));
  }
  return {};
}

quib::OsResult<void> seed_programs(const fs::path& pc_dir) {
  const auto now = system_clock::now();
  for (const auto& program : kFixturePrograms) TRY(seed_program(pc_dir, program, now));
  return {};
}

// The programs fixture's machine: the demo's drives with C: nearly full.
quib::platform::emulated::PcConfig programs_pc_config() {
  auto config = quib::platform::emulated::demo_pc_config();
  for (auto& drive : config.drives) {
    if (drive.letter == 'C') drive.free_bytes = 5ull * 1024 * kMiB;
  }
  return config;
}

// The local model's two files in C:\Program Files\Quib\quib-ai: the program, and a sparse model
// of exactly the size the build expects.
quib::OsResult<void> seed_model_files() {
  const std::string folder = quib::winpath::join("C:\\Program Files\\Quib",
                                                 quib::assistant::kAssistantFolderName);
  TRY(write_file(quib::winpath::join(folder, quib::assistant::kLocalModelProgram), "MZ llama\n"));
  quib::platform::OpenOptions options;
  options.access = quib::platform::Access::Write;
  options.disposition = quib::platform::Disposition::CreateAlways;
  auto model = TRY(quib::os().files().open(
      quib::winpath::join(folder, quib::assistant::kLocalModelFile), options));
  return model->set_size(quib::assistant::expected_model_bytes());
}

quib::Result<void, std::string> seed_assistant(quib::db::Database& db) {
  if (auto made = seed_model_files(); !made) return tl::make_unexpected(made.error().text());
  if (auto days = set_rule_days(db, "descargas", 30); !days) {
    return tl::make_unexpected(days.error().text());
  }
  const std::int64_t rated = TRY(quib::assistant::log_question(
      db, "¿Cuánto ocupa Windows?", "Windows y sus programas ocupan unos 40 GB del disco C:."));
  TRY(quib::assistant::rate_answer(db, rated, true));
  const std::int64_t proposed =
      TRY(quib::assistant::log_question(db, "borra las descargas cada 2 semanas",
                                        "Aquí lo tienes. Pulsa el botón y lo hago:"));
  const std::vector<quib::assistant::Turn> turns = {{"¿Cuánto ocupa Windows?", "Windows y sus programas ocupan unos 40 GB del disco C:.",
            rated, true, std::nullopt},
           {"borra las descargas cada 2 semanas", "Aquí lo tienes. Pulsa el botón y lo hago:",
            proposed, std::nullopt,
            quib::assistant::Proposal{"descargas", "14", "Descargas", "2 semanas"}}};
  return quib::assistant::save_conversation(db, turns);
}

// The space fixture's machine: the demo's drives with both fixed ones short of room.
quib::platform::emulated::PcConfig space_pc_config() {
  auto config = quib::platform::emulated::demo_pc_config();
  for (auto& drive : config.drives) {
    if (drive.letter == 'C') drive.free_bytes = 149ull * 1024 * kMiB / 10;  // 14.9 GiB
    if (drive.letter == 'D') drive.free_bytes = 1024 * kMiB;
  }
  return config;
}

// The physical disks as Windows' storage cmdlets see them: C: on a healthy SSD, D: on a hard
// disk that Windows reports unhealthy.
void seed_space_disks(const fs::path& pc_dir) {
  namespace emulated = quib::platform::emulated;
  auto system = emulated::default_disk(0, "Samsung SSD 970 EVO 1TB");
  system["letters"] = nlohmann::json::array({"C:"});
  auto data = emulated::default_disk(1, "WDC WD10EZEX-08WN4A0");
  data["media"] = "HDD";
  data["health"] = "Unhealthy";
  data["operational"] = nlohmann::json::array({"Predictive Failure"});
  data["letters"] = nlohmann::json::array({"D:"});
  nlohmann::json doc = nlohmann::json::object();
  doc["disks"] = nlohmann::json::array({system, data});
  emulated::write_disk_state(pc_dir, doc);
}

// The first-run fixture's machine: C: of 256 GiB with a fifth free, and a data drive D:.
quib::platform::emulated::PcConfig first_run_pc_config() {
  auto config = quib::platform::emulated::minimal_pc_config();
  for (auto& drive : config.drives) {
    if (drive.letter == 'C') drive.free_bytes = drive.total_bytes / 5;
  }
  quib::platform::emulated::DriveConfig data;
  data.letter = 'D';
  data.type = quib::platform::DriveType::Fixed;
  data.label = "Datos";
  data.serial = 0x6A3F1C2E;
  data.total_bytes = 1ULL << 40;
  data.free_bytes = 800ULL << 30;
  config.drives.push_back(data);
  return config;
}

// The previous system's folder directly under D:\, the library root the wizard will suggest.
std::string old_system_folder() {
  return quib::winpath::join("D:\\", quib::retire::kOldSystemFolderName);
}
constexpr auto& kOldSystemTasks = quib::maintenance::kPreviousSystemTasks;

// A definition as the previous system's installer registered it: a PowerShell script of its
// folder, the first task switched on, the others left off by the user.
std::string old_task_xml(std::string_view name, bool enabled) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
      "<RegistrationInfo><Description>{0}</Description></RegistrationInfo>"
      "<Settings><Enabled>{1}</Enabled></Settings>"
      "<Actions Context=\"Author\"><Exec><Command>powershell.exe</Command>"
      "<Arguments>-NoProfile -File \"{2}\\scripts\\{0}.ps1\"</Arguments></Exec></Actions>"
      "</Task>",
      name, enabled ? "true" : "false", old_system_folder());
}

quib::OsResult<void> seed_previous_system(const fs::path& pc_dir) {
  const std::string folder = old_system_folder();
  TRY(write_file(quib::winpath::join(folder, "config.txt"),
                 "# Sistema gestión almacenamiento\r\n"
                 "diascapturas=90\r\n"
                 "diasdescargas=90\r\n"
                 "diaspapelera=30\r\n"
                 "avisoespaciocgb=20\r\n"));
  TRY(write_file(quib::winpath::join(folder, "INSTALAR O REPARAR.cmd"), "@echo off\r\n"));
  for (std::string_view task : kOldSystemTasks) {
    TRY(write_file(fmt::format("{}\\scripts\\{}.ps1", folder, task), "Write-Output 'hecho'\r\n"));
    quib::platform::emulated::set_scheduled_task(pc_dir, task,
                                                 old_task_xml(task, task == kOldSystemTasks[0]));
  }
  TRY(write_file("C:\\Users\\usuario\\Desktop\\Limpiar el almacenamiento.lnk",
                 quib::platform::emulated::link_file_text(
                     "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                     fmt::format("-NoProfile -File \"{}\\scripts\\{}.ps1\"", folder,
                                 kOldSystemTasks[0]),
                     "")));
  quib::platform::RegValue path;
  path.type = quib::platform::RegType::ExpandSz;
  path.text =
      fmt::format("%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;{0};{0}\\scripts", folder);
  return quib::os().registry().set_value(quib::platform::Hive::CurrentUser, "Environment", "Path",
                                         path);
}

// 40 photos of a summer trip, straight from the phone into the user's Pictures folder, loose:
// a subfolder of its own would make them an event album, which Quib leaves as it is.
quib::OsResult<void> seed_loose_photos() {
  namespace demo = quib::platform::emulated::demo;
  static const demo::Camera kPhone{"samsung", "Galaxy S21", true};
  for (int i = 0; i < 40; ++i) {
    const demo::LocalTime taken{2024, 8, 3 + i / 8, 10 + i % 8, (i * 7) % 60, (i * 13) % 60};
    const demo::Rgb top{40 + i * 4, 120, 200 - i * 3};
    const demo::Rgb bottom{200, 160 - i * 2, 60 + i};
    TRY(write_file(quib::winpath::join("C:\\Users\\usuario\\Pictures",
                                       demo::phone_name(taken, "IMG", ".jpg")),
                   demo::make_jpeg(&kPhone, taken, std::chrono::hours{2}, top, bottom)));
  }
  return {};
}

// Downloads last written four months ago in the Descargas folder that the previous system kept
// under D:\, where the downloads rule looks once D:\ is the library root, and seen that long ago
// by that rule.
quib::Result<void> seed_old_downloads(quib::db::Database& db) {
  const auto old = system_clock::now() - hours{24 * 120};
  const std::pair<std::string_view, std::size_t> files[] = {
      {"instalador-impresora.exe", 48 * 1024}, {"fotos-boda.zip", 300 * 1024},
      {"factura-luz-marzo.pdf", 90 * 1024}};
  TRY(quib::rules::seed_builtin_rules(db));
  std::int64_t rule = 0;
  for (const auto& listed : TRY(quib::rules::list_rules(db))) {
    if (listed.key == "descargas") rule = listed.id;
  }
  for (const auto& [name, size] : files) {
    const std::string path = quib::winpath::join("D:\\Descargas", name);
    TRY(write_file(path, quib::platform::emulated::demo::filler(name, size)));
    const auto at = time_point_cast<quib::platform::FileDuration>(old);
    TRY(quib::os().files().set_times(path, at, at, at));
    auto seen =
        TRY(db.prepare("INSERT INTO vistos (regla_id, ruta, visto_en) VALUES (?1, ?2, ?3)"));
    TRY(seen.bind(1, rule));
    TRY(seen.bind(2, path));
    TRY(seen.bind(3, quib::format_rfc3339_utc(time_point_cast<seconds>(old))));
    TRY(seen.step());
  }
  return {};
}

constexpr FixtureProgram kBigProgram = {
    "EstudioFotoPro", "Estudio Foto Pro", "Imagen Libre", "12.1",
    "C:\\Program Files\\Estudio Foto Pro", "estudio.exe", 3 * 1024 * kMiB, 3, 3'145'728,
    quib::platform::Hive::LocalMachine, 0x7A4FD0};

quib::Result<void, std::string> seed_first_run(const fs::path& pc_dir, quib::db::Database& db,
                                               const std::string& db_path) {
  auto text = [](const auto& error) { return error.text(); };
  if (auto made = seed_previous_system(pc_dir); !made) {
    return tl::make_unexpected(text(made.error()));
  }
  if (auto made = quib::platform::emulated::write_user_shell_folders(quib::os().registry());
      !made) {
    return tl::make_unexpected(text(made.error()));
  }
  if (auto made = seed_loose_photos(); !made) return tl::make_unexpected(text(made.error()));
  if (auto made = seed_old_downloads(db); !made) return tl::make_unexpected(text(made.error()));
  if (auto made = quib::os().files().create_directory("C:\\Users\\usuario\\iCloudDrive");
      !made) {
    return tl::make_unexpected(text(made.error()));
  }
  if (auto made = seed_program(pc_dir, kBigProgram, system_clock::now()); !made) {
    return tl::make_unexpected(text(made.error()));
  }
  // The programs pass the maintenance would have run: the inventory with sizes and advice.
  auto context = quib::trash::open_trash(db);
  if (!context) return tl::make_unexpected(text(context.error()));
  TRY(quib::programs::review_programs(db, *context, context->library_root,
                                      quib::core::system_drive(), quib::programs::PassAct::No,
                                      quib::programs::PassForce::Yes, system_clock::now()));
  // The wizard offers only programs that move behind a link: check that this one does.
  const auto movable = TRY(quib::programs::programs_movable(db_path));
  const bool linked = std::ranges::any_of(movable.movable, [](const auto& program) {
    return program.key == kBigProgram.key && program.method.kind == quib::programs::MoveKind::Link;
  });
  if (!linked) return tl::make_unexpected(std::string("el programa grande no se puede mover"));
  // Quib has never started here, so it has chosen no library root yet: opening the trash for
  // the pass above stored one, which would outlive a data drive unplugged before the start.
  if (auto forgot = db.execute("DELETE FROM perfil"); !forgot) {
    return tl::make_unexpected(quib::db::format_db_error(forgot.error()));
  }
  return {};
}

// The settings fixture's machine: the demo's drives with the backup disk E: plugged in.
quib::platform::emulated::PcConfig settings_pc_config() {
  auto config = quib::platform::emulated::demo_pc_config();
  for (auto& drive : config.drives) {
    if (drive.letter == 'E') {
      drive.present = true;
      drive.label = "Copias";
    }
  }
  return config;
}

// A configuration file as another PC's export writes it (two-space indentation, plain UTF-8,
// no final newline): the downloads rule kept 30 days, the screenshots rule as this PC has it,
// a rule of that user's own on a folder of its library, another maintenance time and
// low-space line, no input folders, albums or backup.
std::string settings_config_text(system_clock::time_point now) {
  using Json = nlohmann::ordered_json;
  auto filter = [](double days, bool first_seen) {
    Json out = Json::object();
    out["firstSeen"] = first_seen;
    out["kinds"] = Json::array();
    out["minAgeDays"] = days;
    out["minBytes"] = 0;
    out["topLevel"] = true;
    return out;
  };
  auto rule = [](Json key, std::string_view name, Json folders, Json filter_value,
                 std::string_view action, std::string_view frequency) {
    Json out = Json::object();
    out["key"] = std::move(key);
    out["name"] = name;
    out["folders"] = std::move(folders);
    out["filter"] = std::move(filter_value);
    out["action"] = action;
    out["frequency"] = frequency;
    out["active"] = true;
    return out;
  };
  Json file = Json::object();
  file["format"] = "quib-configuracion";
  file["version"] = 1;
  file["exportedAt"] = quib::format_rfc3339_utc(time_point_cast<seconds>(now - hours{24 * 3}));
  file["root"] = "E:\\Biblioteca";
  file["inputs"] = Json::array();
  file["rules"] = Json::array(
      {rule("capturas", "Capturas y grabaciones de pantalla antiguas",
            Json::parse(R"([{"path": "{capturas}"}, {"path": "{grabaciones}"}])"),
            filter(1, false), "papelera", "cada_30_min"),
       rule("descargas", "Descargas antiguas", Json::parse(R"([{"path": "{descargas}"}])"),
            filter(30, true), "papelera", "cada_30_min"),
       rule(nullptr, "Escaneos viejos",
            Json::parse(R"([{"minAgeDays": 90, "path": "{raiz}\\Escaneos"}])"), filter(90, false),
            "papelera", "semanal")});
  file["maintenanceHour"] = "03:30";
  file["thresholds"] = Json::parse(
      R"({"lowSpaceGb": 20, "bigProgramGb": 1, "bigInstallerMb": 200, "bigFileMb": 500})");
  file["albumLinks"] = Json::array();
  file["backup"] = nullptr;
  return file.dump(2);
}

quib::Result<void> seed_settings(quib::db::Database& db) {
  namespace backup = quib::disk_backup;
  const auto now = system_clock::now();
  auto at = [](system_clock::time_point t) {
    return quib::format_rfc3339_utc(time_point_cast<seconds>(t));
  };
  TRY(quib::rules::seed_builtin_rules(db));
  backup::DiskRecord disk;
  disk.serial = "3C8E51A7";
  disk.label = "Copias";
  disk.size_gb = 465;
  disk.registered_at = at(now - hours{24 * 30});
  backup::CopyState state;
  state.last_ok = at(now - hours{2});
  state.last_attempt = at(now - hours{2} - minutes{3});
  state.ok = true;
  state.disk = "E:";
  state.copied_files = 1234;
  state.copied_bytes = 420 * kMiB;
  state.moved_to_deleted = 5;
  state.bytes_in_copy = 3ull * 1024 * kMiB;
  state.duration_secs = 180;
  TRY(backup::save_backup_disk(db, disk));
  TRY(backup::save_copy_state(db, state));
  TRY(write_file(kSettingsConfigFile, settings_config_text(now)));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string kind = args.size() == 2 ? args[1] : std::string();
  if (kind != "full" && kind != "empty" && kind != "organization" && kind != "programs" &&
      kind != "assistant" && kind != "space" && kind != "first-run" && kind != "settings") {
    std::fprintf(stderr,
                 "usage: quib-seed-fixture DIR "
                 "full|empty|organization|programs|assistant|space|first-run|settings\n");
    return 2;
  }
  const fs::path dir = args[0];
  const auto config = kind == "programs"       ? programs_pc_config()
                      : kind == "organization" ? organization_pc_config()
                      : kind == "space"        ? space_pc_config()
                      : kind == "first-run"    ? first_run_pc_config()
                      : kind == "settings"     ? settings_pc_config()
                                               : quib::platform::emulated::minimal_pc_config();
  if (auto made = quib::platform::emulated::create_pc(dir, config); !made) {
    return fail("crear el PC", made.error().message);
  }
  if (kind == "first-run") {
    // The wizard's hand-over starts the program's own executable elevated.
    if (auto installed = quib::platform::emulated::install_program_executable(dir, config);
        !installed) {
      return fail("instalar Quib", installed.error().message);
    }
  }
  auto pc = quib::platform::emulated::EmulatedPlatform::open(dir);
  if (!pc) return fail("abrir el PC", pc.error().message);
  // The fixture stands for a PC that Windows, its installers and earlier runs set up: it is
  // written without the user's rights checks, as quib-pc writes.
  (*pc)->set_rights_checked(false);
  quib::platform::emulated::EmulatedPlatform* machine = pc->get();
  quib::install_platform(std::move(*pc));
  // Every kind stands for a Windows PC, which has Explorer's folder types.
  if (auto written = quib::platform::emulated::write_windows_folder_types(quib::os().registry());
      !written) {
    return fail("escribir los tipos de carpeta", written.error().message);
  }

  auto opened = quib::fixture::open_fixture_database();
  if (!opened) return fail("abrir la base de datos", opened.error());
  auto* db = &opened->db;
  const std::string& db_path = opened->path;
  if (quib::fixture::is_history_kind(kind)) {
    auto as_administrator = [machine](bool on) { machine->set_elevated(on); };
    if (auto seeded = quib::fixture::seed_history(*db, kind, as_administrator); !seeded) {
      return fail("sembrar", seeded.error());
    }
    return 0;
  }
  if (kind == "organization") {
    if (auto seeded = seed_organization(*db); !seeded)
      return fail("sembrar", seeded.error().text());
  }
  if (kind == "programs") {
    if (auto seeded = seed_programs(dir); !seeded) return fail("sembrar", seeded.error().message);
  }
  if (kind == "assistant") {
    if (auto seeded = seed_assistant(*db); !seeded) return fail("sembrar", seeded.error());
  }
  if (kind == "space") seed_space_disks(dir);
  if (kind == "settings") {
    if (auto seeded = seed_settings(*db); !seeded) return fail("sembrar", seeded.error().text());
  }
  if (kind == "first-run") {
    if (auto seeded = seed_first_run(dir, *db, db_path); !seeded) {
      return fail("sembrar", seeded.error());
    }
  } else if (auto marked = quib::wizard::mark_wizard_done(*db); !marked) {
    // Every other kind stands for a PC past its first start: the screens open, not the wizard.
    return fail("marcar el asistente", marked.error().text());
  }
  return 0;
}
