// The minimal emulated PC: one system drive C: with a Windows 10/11 user profile, and the
// creation of a PC folder from a machine description.
#include <chrono>
#include <fstream>

#include "platform/emulated/meta_store.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// Describes the minimal PC in memory and turns a machine description into a folder tree on the
// host. minimal_pc_config touches no disk: it fills a PcConfig that callers may extend. create_pc
// then builds the folders that this description names and saves pc.json as its last step, which is
// also the file that makes a second creation fail. install_program_executable is a separate step
// on the same folder and description, and create_pc does not call it.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr const char* kProfile = "C:\\Users\\usuario";

std::string under(std::string_view base, std::string_view rest) {
  return std::string(base) + "\\" + std::string(rest);
}

// What an installer running with administrator rights leaves in Program Files: owned by the
// Administrators group, changed only by administrators and the system account, read and run by
// users.
constexpr std::string_view kInstalledFolderSddl =
    "O:BAG:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
// The same three grants as for the folder, without the OICI flags: those pass an entry on to
// children, which a file does not have. ID marks each entry as inherited.
constexpr std::string_view kInstalledFileSddl =
    "O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
// The same group that the descriptors write as BA. The owner is stored a second time as a plain
// SID, so the two spellings have to change together.
constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::chrono::sys_days kInstalledAt =
    std::chrono::sys_days{std::chrono::year{2025} / 1 / 15};

}  // namespace

// Succeeds without writing anything when quib_exe does not parse, names no file or lies on a drive
// that the description lacks. Otherwise the last name is the file and the names before it are its
// folders: C:\Program Files\App\app.exe gives the folders "Program Files" and "App" and the file
// "app.exe".
OsResult<void> install_program_executable(const std::filesystem::path& pc_dir,
                                          const PcConfig& config) {
  auto parsed = parse_windows_path(config.quib_exe);
  // The test for empty names also protects the end() - 1 below, which needs at least one element.
  if (!parsed || parsed->names.empty() || config.drive(parsed->drive) == nullptr) return {};
  std::vector<std::string> folder_names(parsed->names.begin(), parsed->names.end() - 1);
  // The folders come first because an ofstream creates a file but not its missing parents.
  TRY(create_host_folders(pc_dir, windows_text(parsed->drive, folder_names)));
  std::filesystem::path folder = drive_host_root(pc_dir, parsed->drive);
  for (const std::string& name : folder_names) folder /= name;
  const std::filesystem::path file = folder / parsed->names.back();
  {
    // The inner scope closes the stream before the time is set; a write flushed later would
    // replace the fixed time with the current one.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Just the two-byte signature that Windows executables start with; the file holds no program
    // code.
    out << "MZ";
    if (!out) return fail(win_error(29));  // ERROR_WRITE_FAULT
  }
  // A fixed time keeps seeded PCs alike.
  std::error_code ec;
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(kInstalledAt)), ec);
  TRY(store_owner_sid(file, std::string(kAdministrators)));
  TRY(store_security_descriptor(file, kInstalledFileSddl));
  // Its folder, when it is one of its own (not Program Files itself).
  if (folder_names.size() >= 2) {
    // With C:\Program Files\App\app.exe there are two folder names, so App gets the owner and
    // descriptor; with C:\App\app.exe there is one, and the folder is left as it is.
    TRY(store_owner_sid(folder, std::string(kAdministrators)));
    TRY(store_security_descriptor(folder, kInstalledFolderSddl));
  }
  return {};
}

// Sets neither computer_name nor user_name, but copies the values they hold in a new PcConfig into
// the environment. Code that changes them on the returned description must change COMPUTERNAME,
// USERDOMAIN and USERNAME too.
PcConfig minimal_pc_config() {
  PcConfig config;
  const std::string profile = kProfile;
  const std::string roaming = under(profile, "AppData\\Roaming");
  const std::string local = under(profile, "AppData\\Local");
  const std::string start_menu = under(roaming, "Microsoft\\Windows\\Start Menu");
  const std::string common_start_menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";

  DriveConfig c;
  c.letter = 'C';
  c.type = DriveType::Fixed;
  c.label = "Windows";
  c.file_system = "NTFS";
  c.serial = 0x5A3C1F20;
  c.total_bytes = 256 * kGiB;
  c.free_bytes = 100 * kGiB;
  config.drives.push_back(c);

  // Paths below the profile derive from the strings above, so that they agree with known_folders;
  // HOMEPATH repeats the profile without its drive and must be kept in step by hand.
  config.environment = {
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"APPDATA", roaming},
      {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
      {"COMPUTERNAME", config.computer_name},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\usuario"},
      {"LOCALAPPDATA", local},
      {"OS", "Windows_NT"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ProgramW6432", "C:\\Program Files"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"TEMP", under(local, "Temp")},
      {"TMP", under(local, "Temp")},
      {"USERDOMAIN", config.computer_name},
      {"USERNAME", config.user_name},
      {"USERPROFILE", profile},
      {"windir", "C:\\Windows"},
  };

  // create_pc makes a folder for each path listed here whose drive the PC has, so a new entry also
  // adds a folder to new PCs.
  config.known_folders = {
      {"Profile", profile},
      {"Desktop", under(profile, "Desktop")},
      {"Documents", under(profile, "Documents")},
      {"Downloads", under(profile, "Downloads")},
      {"Pictures", under(profile, "Pictures")},
      {"Videos", under(profile, "Videos")},
      {"Music", under(profile, "Music")},
      {"RoamingAppData", roaming},
      {"LocalAppData", local},
      {"LocalAppDataLow", under(profile, "AppData\\LocalLow")},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFilesX86", "C:\\Program Files (x86)"},
      {"ProgramData", "C:\\ProgramData"},
      {"Windows", "C:\\Windows"},
      {"StartMenu", start_menu},
      {"Programs", under(start_menu, "Programs")},
      {"CommonStartMenu", common_start_menu},
      {"CommonPrograms", under(common_start_menu, "Programs")},
      {"Public", "C:\\Users\\Public"},
      {"PublicDesktop", "C:\\Users\\Public\\Desktop"},
      {"CameraRoll", under(profile, "Pictures\\Camera Roll")},
      {"Screenshots", under(profile, "Pictures\\Screenshots")},
      {"SavedPictures", under(profile, "Pictures\\Saved Pictures")},
  };

  // The Windows version that "cmd /C ver" prints, and the default browser taking an address
  // from rundll32's url.dll handler.
  ToolRule ver;
  ver.program = "C:\\Windows\\System32\\cmd.exe";
  ver.args = {"/C", "ver"};
  ver.out = "\r\nMicrosoft Windows [Versión 10.0.22631.4602]\r\n";
  config.tools.push_back(ver);
  ToolRule browser;
  browser.program = "C:\\Windows\\System32\\rundll32.exe";
  browser.args = {"url.dll,FileProtocolHandler", "*"};
  config.tools.push_back(browser);
  return config;
}

// Only pc.json counts as an existing PC. After a failure halfway the call can be repeated on the
// same folder: existing directories are accepted and registry.json is written anew.
OsResult<void> create_pc(const std::filesystem::path& pc_dir, const PcConfig& config) {
  std::error_code ec;
  if (std::filesystem::exists(pc_dir / "pc.json", ec)) return fail(win_error(win::kAlreadyExists));
  for (const char* sub : {"state", "log", "drives"}) {
    std::filesystem::create_directories(pc_dir / sub, ec);
    if (ec) return fail(errno_error(ec.value()));
  }
  // Does not look at whether a drive is plugged in, so one that starts unplugged gets its host
  // folder as well.
  for (const auto& drive : config.drives) {
    std::filesystem::create_directories(drive_host_root(pc_dir, drive.letter), ec);
    if (ec) return fail(errno_error(ec.value()));
  }
  {
    std::ofstream registry(pc_dir / "registry.json", std::ios::binary | std::ios::trunc);
    // An empty JSON object rather than an empty file, which would not parse as JSON.
    registry << "{}\n";
    if (!registry) return fail(win_error(29));  // ERROR_WRITE_FAULT
  }

  // The folders every Windows installation has, and those that the profile names.
  std::vector<std::string> folders = {config.windows_directory, config.system_directory,
                                      "C:\\Program Files", "C:\\Program Files (x86)",
                                      "C:\\ProgramData"};
  // The list may repeat a path: the minimal PC names C:\Program Files both above and here.
  // create_host_folders therefore has to accept a folder that already exists.
  for (const auto& [name, path] : config.known_folders) folders.push_back(path);
  if (auto profile = config.known_folders.find("Profile"); profile != config.known_folders.end()) {
    for (const char* sub : {"AppData\\Local", "AppData\\Roaming", "AppData\\LocalLow"}) {
      folders.push_back(under(profile->second, sub));
    }
  }
  // TEMP and TMP point at this folder, but no known folder names it, so it has to be added
  // separately.
  if (auto local = config.known_folders.find("LocalAppData"); local != config.known_folders.end()) {
    folders.push_back(under(local->second, "Temp"));
  }
  for (const auto& folder : folders) {
    auto parsed = parse_windows_path(folder);
    // Folders on drives that the PC lacks are left to whoever adds the drive.
    if (!parsed || config.drive(parsed->drive) == nullptr) continue;
    // A failure returns before pc.json is written, so the folder does not pass for a finished PC.
    TRY(create_host_folders(pc_dir, folder));
  }
  // The description goes last: a PC folder with pc.json is complete.
  return save_pc_config(pc_dir, config);
}

}  // namespace quib::platform::emulated
