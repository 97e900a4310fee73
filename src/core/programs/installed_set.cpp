// Building the installed-and-in-use set from the scan, the inventory, the services, the
// drivers and the running processes.
#include "core/programs/installed_set.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/programs/footprints.h"
#include "core/programs/inventory_refresh.h"
#include "core/programs/name_words.h"
#include "platform/platform.h"

namespace quib::programs {

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this file.
const std::string_view kReasonMediaExtension = "Windows lo usa para abrir fotos y vídeos";
const std::string_view kReasonNeededByOthers = "Otros programas lo necesitan para funcionar";
const std::string_view kReasonHardware = "Controla una pieza de tu PC (gráfica, sonido, red…)";
const std::string_view kReasonPartOfWindows = "Forma parte de Windows";

namespace {

using platform::Hive;

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class";
// SERVICE_WIN32_OWN_PROCESS and SERVICE_WIN32_SHARE_PROCESS.
constexpr std::uint32_t kWin32ServiceBits = 0x10 | 0x20;

// Expects lower-case text and needs a backslash on both sides: c:\windows\system32 matches,
// c:\windows alone does not.
bool under_windows(std::string_view lower) { return lower.find("\\windows\\") != std::string::npos; }

std::string without_trailing_backslashes(std::string_view path) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  return std::string(path);
}

// Counts the non-empty parts, so doubled or trailing backslashes add nothing: c:\program files\foo
// has 3. The search ends because pos moves past the end after the last part.
std::size_t part_count(std::string_view path) {
  std::size_t parts = 0;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('\\', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) ++parts;
    pos = next + 1;
  }
  return parts;
}

// The whole text when it has no backslash, and an empty string when it ends in one.
std::string last_component(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void add_words(InstalledSet& set, const std::optional<std::string>& text) {
  if (!text) return;
  for (auto& word : split_name_words(*text)) set.words.insert(std::move(word));
}

void add_compact_name(InstalledSet& set, std::string_view name) {
  std::string compact = compact_name(name);
  if (text::char_count(compact) >= 4) set.compact_names.insert(std::move(compact));
}

// A folder protects what lies below it only when it is specific: not Windows's own, and deeper
// than a drive's first-level folders (c:\program files itself protects nothing).
void add_program_folder(InstalledSet& set, std::string_view folder) {
  // Normalised first, because both tests depend on it. c:\windows\system32 has 3 parts and falls
  // to the first test; c:\windows does not match that one but has only 2 parts and falls to the
  // second.
  std::string lower = text::to_lower(without_trailing_backslashes(folder));
  if (under_windows(lower) || part_count(lower) < 3) return;
  set.program_folders.push_back(std::move(lower));
}

void add_command_folder(InstalledSet& set, const std::optional<std::string>& command) {
  if (!command) return;
  auto path = parse_command_path(*command);
  if (!path) return;
  if (auto folder = winpath::parent(*path)) add_program_folder(set, *folder);
}

// Calls visit(name, path) for each service that runs as a Win32 process. The path is empty when
// ImagePath is missing or does not parse, so visitors have to test it; a service whose Type cannot
// be read is skipped.
template <class Visit>
void walk_win32_services(Visit visit) {
  auto services = os().registry().subkeys(Hive::LocalMachine, kServicesKey);
  if (!services) return;
  for (const auto& name : *services) {
    auto type = read_registry_dword(Hive::LocalMachine, kServicesKey, name, "Type");
    // Sharing one bit is enough, as Type may carry further flags: 0x110, an interactive service in
    // its own process, passes, while a kernel driver's 0x1 does not.
    if (!type || (*type & kWin32ServiceBits) == 0) continue;
    auto image = read_registry_string(Hive::LocalMachine, kServicesKey, name, "ImagePath");
    visit(name, image ? parse_command_path(*image) : std::nullopt);
  }
}

}  // namespace

// Gathers names and paths from independent sources, so a program missing from one can still be
// protected by another. Each TRY leaves with the database error, and the partly filled set is then
// dropped.
db::SqlResult<InstalledSet> build_installed_set(db::Database& db,
                                                const std::vector<UninstallEntry>& entries,
                                                std::string_view library_root,
                                                UserDataRoots user_data) {
  InstalledSet set;
  for (const auto& entry : entries) {
    add_words(set, entry.display_name);
    add_words(set, entry.publisher);
    add_words(set, entry.package_name);
    // Cleaned once and used twice: its last folder name adds words, and the whole path becomes a
    // protected folder if it is specific enough.
    const auto location = clean_install_location(entry.install_location);
    if (location) add_words(set, last_component(*location));
    if (entry.display_name) add_compact_name(set, *entry.display_name);
    if (location) add_program_folder(set, *location);
    add_command_folder(set, entry.display_icon);
    add_command_folder(set, entry.uninstall_string);
  }

  // The inventory's current programs count as installed even when the scan has no entry for them.
  auto rows = TRY(db.prepare("SELECT nombre, editor, ruta FROM programas WHERE desinstalado_en IS NULL"));
  while (TRY(rows.step())) {
    const std::string name = TRY(rows.column_text(0));
    const auto publisher = TRY(rows.column_optional_text(1));
    const auto folder = TRY(rows.column_optional_text(2));
    add_words(set, name);
    add_compact_name(set, name);
    if (folder) add_program_folder(set, *folder);
    add_words(set, publisher);
    if (folder) add_words(set, last_component(*folder));
  }

  for (const auto& image : list_service_images()) add_words(set, image);
  for (const auto& provider : list_driver_providers()) add_words(set, provider);
  for (const auto& path : running_process_paths()) set.running_paths.push_back(text::to_lower(path));
  // Service executables are treated as in use whether or not the service is running at the moment.
  for (const auto& path : list_service_executables()) {
    set.running_paths.push_back(text::to_lower(path));
  }
  set.uninstalled_programs = TRY(list_uninstalled_programs(db));

  set.program_roots = machine_program_roots();
  for (auto& [path, name] : TRY(uninstalled_footprints(db))) {
    // Written in the same form as program_folders, lower-cased and without trailing backslashes,
    // so that paths from both can be compared directly.
    set.uninstalled_footprints.emplace_back(text::to_lower(without_trailing_backslashes(path)),
                                            std::move(name));
  }
  if (user_data == UserDataRoots::Included) {
    set.search_roots = program_roots_with_applications(library_root);
  } else {
    // A copy, so the applications folder added below does not end up in program_roots;
    // program_roots must therefore be filled before this point.
    set.search_roots = set.program_roots;
    if (auto applications = applications_folder_if_present(library_root)) {
      set.search_roots.push_back(*applications);
    }
  }
  return set;
}

db::SqlResult<std::vector<UninstalledProgram>> list_uninstalled_programs(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT nombre, editor, ruta, desinstalado_en FROM programas WHERE desinstalado_en IS NOT NULL"));
  std::vector<UninstalledProgram> programs;
  while (TRY(stmt.step())) {
    UninstalledProgram program;
    program.name = TRY(stmt.column_text(0));
    program.publisher = TRY(stmt.column_optional_text(1));
    program.folder = TRY(stmt.column_optional_text(2));
    program.uninstalled_at = TRY(stmt.column_text(3));
    // The parse is only a test; the record keeps the date as the stored text.
    if (!parse_rfc3339(program.uninstalled_at)) continue;
    programs.push_back(std::move(program));
  }
  return programs;
}

db::SqlResult<std::vector<std::pair<std::string, std::string>>> uninstalled_footprints(
    db::Database& db) {
  // The inner join drops footprints whose programa matches no clave, and the condition drops those
  // of programs that are installed. A program with several footprints gives several pairs, with
  // paths in their stored form.
  auto stmt = TRY(db.prepare(
      "SELECT h.ruta, h.nombre FROM huellas h JOIN programas p ON p.clave = h.programa\n"
      "         WHERE p.desinstalado_en IS NOT NULL"));
  std::vector<std::pair<std::string, std::string>> footprints;
  while (TRY(stmt.step())) footprints.emplace_back(TRY(stmt.column_text(0)), TRY(stmt.column_text(1)));
  return footprints;
}

// Paths keep the case the system reports and may repeat, once for each process of the same
// executable; build_installed_set lower-cases them.
std::vector<std::string> running_process_paths() {
  std::vector<std::string> paths;
  // An entry without a path is a process that cannot be opened or read.
  for (const auto& process : os().processes().snapshot()) {
    if (!process.path.empty()) paths.push_back(process.path);
  }
  return paths;
}

// Unlike list_service_images this keeps executables below \windows\, and services that share one
// executable repeat its path.
std::vector<std::string> list_service_executables() {
  std::vector<std::string> paths;
  walk_win32_services([&](const std::string&, const std::optional<std::string>& image) {
    if (image) paths.push_back(*image);
  });
  return paths;
}

// A service FooSvc run from C:\Program Files\Foo\svc.exe gives FooSvc and Foo. For one run from
// C:\Windows\System32 the key name alone is added, so that system32 does not become a word of an
// installed program.
std::vector<std::string> list_service_images() {
  std::vector<std::string> names;
  walk_win32_services([&](const std::string& name, const std::optional<std::string>& image) {
    names.push_back(name);
    if (!image || under_windows(text::to_lower(*image))) return;
    if (auto folder = winpath::parent(*image)) names.push_back(last_component(*folder));
  });
  return names;
}

// Walks two levels below the class key, the device classes and then their instances. A class that
// cannot be opened is passed over and the others still count.
std::vector<std::string> list_driver_providers() {
  std::vector<std::string> providers;
  auto classes = os().registry().subkeys(Hive::LocalMachine, kClassKey);
  if (!classes) return providers;
  for (const auto& device_class : *classes) {
    const std::string class_key = std::string(kClassKey) + "\\" + device_class;
    auto instances = os().registry().subkeys(Hive::LocalMachine, class_key);
    if (!instances) continue;
    for (const auto& instance : *instances) {
      // Device instances have numeric key names such as 0000; other subkeys, such as Properties,
      // are not devices.
      if (instance.empty() || !std::all_of(instance.begin(), instance.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      if (auto provider = read_registry_string(Hive::LocalMachine, class_key, instance, "ProviderName")) {
        providers.push_back(*provider);
      }
    }
  }
  // Many devices share a provider, and std::unique removes only neighbouring repeats, so the sort
  // has to come first.
  std::sort(providers.begin(), providers.end());
  providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
  return providers;
}

// Matches lower-cased fragments anywhere in the name or publisher, and the first group that
// matches decides, so the order of the groups is part of the rule.
std::optional<std::string> essential_program_reason(std::string_view name,
                                                    const std::optional<std::string>& publisher) {
  const std::string n = text::to_lower(name);
  const std::string p = text::to_lower(publisher.value_or(""));
  auto any = [](const std::string& text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
  };
  // Exceptions come first because later groups would catch them: NVIDIA App through its publisher,
  // a .NET SDK through ".net". They get no reason and stay removable.
  if (any(n, {"nvidia app", "geforce experience", "driver & support assistant", "intel unison",
              "arc control", "sdk", "software development kit"})) {
    return std::nullopt;
  }
  if (any(n, {"extensión de imagen", "extensión de imágenes", "image extension", "video extension",
              "extensiones de vídeo", "extensión de vídeo"})) {
    return std::string(kReasonMediaExtension);
  }
  if (any(n, {"visual c++", "redistributable", "vcredist", ".net", "runtime", "webview2", "directx",
              "framework"})) {
    return std::string(kReasonNeededByOthers);
  }
  // Either side is enough: a name containing "chipset" matches whatever its publisher, and a
  // program published by Realtek matches whatever its name, unless a group above has already
  // decided.
  if (any(n, {"driver", "controlador", "chipset", "physx", "audio", "bluetooth", "wi-fi",
              "wireless", "graphics"}) ||
      any(p, {"nvidia", "intel", "realtek", "advanced micro devices", "synaptics", "elan", "dolby",
              "conexant"})) {
    return std::string(kReasonHardware);
  }
  // This fragment counts only at the start and with its space, so a program called "Foo for
  // Windows" is not taken for a part of Windows by it.
  if (n.starts_with("windows ") ||
      any(n, {"microsoft edge", "microsoft store", "seguridad de windows", "windows security",
              "instalador de aplicación", "app installer", "paquete de experiencia local",
              "update health", "microsoft update", "host de la experiencia de store",
              "store experience host", "application compatibility"})) {
    return std::string(kReasonPartOfWindows);
  }
  return std::nullopt;
}

namespace {
// The position of each name is the index that read_shortcut passes to the record, so the two must
// change together.
constexpr std::string_view kShortcutFields[] = {"path", "target", "arguments", "icon"};
}  // namespace

// The first field that fails ends the read with its error. Missing arguments and icon become empty
// strings, so callers cannot tell them from fields that were present but empty.
json::Read<Shortcut> read_shortcut(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Shortcut", kShortcutFields));
  Shortcut shortcut;
  shortcut.path = TRY(record.field(0, json::read_string));
  shortcut.target = TRY(record.field(1, json::read_string));
  shortcut.arguments = TRY(record.optional_field(2, json::read_string)).value_or("");
  shortcut.icon = TRY(record.optional_field(3, json::read_string)).value_or("");
  return shortcut;
}

}  // namespace quib::programs
