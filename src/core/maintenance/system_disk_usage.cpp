// The two measurements of the system disk and their stored forms. Every unreadable folder simply
// contributes nothing: these are estimates for a notice and for the assistant.
#include "core/maintenance/system_disk_usage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/json/json_in.h"
#include "core/maintenance/low_space.h"
#include "core/settings/settings_store.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using Json = nlohmann::ordered_json;
using json::JsonIn;
using json::Read;
using json::RecordIn;
using std::string_view;
using Clock = std::chrono::system_clock;

// Takes two measurements of the system disk, the biggest application folders and the split of the
// used space into labelled parts, and keeps each as JSON in a setting. system_disk_occupants and
// measure_system_disk_usage look at the stored form first and walk the disk only when it is
// absent, unreadable or a day old; the two read functions give back what is stored whatever its
// age. The walks list folders, size each subtree, add the sizes up by name or label and sort them.
// Readers and serializers share one shape, so a change to either needs the other.
constexpr std::chrono::seconds kFresh{86'400};
constexpr std::size_t kMaxOccupants = 3;
constexpr std::size_t kMaxAppDataParts = 8;
// Cut applied to AppData folder names that have no entry in kAppDataLabels.
constexpr std::size_t kLabelChars = 40;
// A shorter tail after the last underscore stays in the name: "my_tool" is kept whole, while a
// tail of 13 letters and digits is cut.
constexpr std::size_t kMinPackageSuffix = 10;

// Compared with names already lowered, so entries have to be in lower case. "appdata", "packages"
// and "programs" hold folders that measure_big_folders lists by themselves; letting them in would
// count the same bytes twice.
constexpr std::array<string_view, 12> kNeverOccupants = {
    "appdata", "packages",         "programs",          "microsoft",
    "d3dscache", "crashdumps",     "common files",      "app.quib.desktop",
    "internet explorer", "modifiablewindowsapps", "temp", "quib"};

// These labels are also keys: add_to merges by their text, so two parts with equal text would
// become one. The text is stored with the measurement, so a reworded label appears only after the
// next one.
constexpr string_view kPartWindows = "Windows";
constexpr string_view kPartWindowsOld = "Copia de la versión anterior de Windows (Windows.old)";
constexpr string_view kPartProgramData = "Datos de programas para todos los usuarios (ProgramData)";
constexpr string_view kPartRecycleBin = "Papelera de reciclaje";
constexpr string_view kPartPrograms = "Programas instalados";
constexpr string_view kPartHibernation = "Hibernación de Windows (hiberfil.sys)";
constexpr string_view kPartPageFile = "Memoria virtual de Windows (pagefile.sys)";
constexpr string_view kPartOther = "Otras carpetas y archivos";
constexpr string_view kPartUserAppData = "Datos de programas de tu usuario (AppData)";
constexpr string_view kPartUserFiles = "Tus archivos en este disco (Escritorio, Documentos…)";
constexpr string_view kPartOtherUsers = "Otros usuarios del PC";
constexpr string_view kPartUnmeasured =
    "Lo que Windows no deja medir (puntos de restauración, apps de Microsoft Store…)";

struct AppDataLabel {
  string_view name;
  string_view label;
};
// Names are in lower case because appdata_folder_label lowers its argument before comparing.
constexpr std::array<AppDataLabel, 6> kAppDataLabels = {{
    {"temp", "Temp (archivos temporales)"},
    {"packages", "Packages (apps de Microsoft Store)"},
    {"programs", "Programs (programas instalados solo para tu usuario)"},
    {"microsoft", "Microsoft (Windows, Edge, Office, Teams…)"},
    {"npm-cache", "npm-cache (caché de npm, para programar)"},
    {"crashdumps", "CrashDumps (informes de errores de programas)"},
}};

// Positions in these arrays are the indexes given to record.field, and the texts are the keys the
// serializers write. Reordering one means changing read_occupant, read_part or read_usage too.
constexpr std::array<string_view, 2> kOccupantFields = {"name", "bytes"};
constexpr std::array<string_view, 2> kPartFields = {"label", "bytes"};
constexpr std::array<string_view, 5> kUsageFields = {"measured_at", "drive", "used", "parts",
                                                     "app_data"};

platform::FileSystem& fs() { return os().files(); }

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Fewer than 86,400 whole seconds since `at` (a time to come counts as fresh).
bool is_fresh(std::optional<Clock::time_point> at, Clock::time_point now) {
  // Rounded down to whole seconds: an age of 86,399.9 s gives 86,399 and is fresh, 86,400 s is
  // not. A time that could not be parsed arrives empty and counts as stale, which leads to a new
  // measurement.
  return at && std::chrono::floor<std::chrono::seconds>(now - *at) < kFresh;
}

// Adds `bytes` to the part of `label`, appending it at its first use.
void add_to(std::vector<Part>& parts, string_view label, std::uint64_t bytes) {
  for (auto& part : parts) {
    if (part.label == label) {
      part.bytes += bytes;
      return;
    }
  }
  parts.push_back(Part{std::string(label), bytes});
}

// Stable, so parts of equal size keep the order in which they were first added.
void sort_biggest_first(std::vector<Part>& parts) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.bytes > b.bytes; });
}

Json parts_json(const std::vector<Part>& parts) {
  Json out = Json::array();
  for (const auto& part : parts) out.push_back(Json{{"label", part.label}, {"bytes", part.bytes}});
  return out;
}

Read<Occupant> read_occupant(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Occupant", kOccupantFields));
  return Occupant{TRY(record.field(0, json::read_string)), TRY(record.field(1, json::read_u64))};
}

Read<Part> read_part(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Part", kPartFields));
  return Part{TRY(record.field(0, json::read_string)), TRY(record.field(1, json::read_u64))};
}

Read<Usage> read_usage(const JsonIn& in) {
  auto record = TRY(RecordIn::open(in, "Usage", kUsageFields));
  Usage usage;
  usage.measured_at = TRY(record.field(0, json::read_string));
  usage.drive = TRY(record.field(1, json::read_string));
  usage.used = TRY(record.field(2, json::read_u64));
  usage.parts = TRY(record.field(3, json::list_of<Part, read_part>));
  usage.app_data = TRY(record.field(4, json::list_of<Part, read_part>));
  return usage;
}

struct StoredOccupants {
  std::string measured_at;
  std::vector<Occupant> occupants;
};

// que_ocupa_sistema: [time, [Occupant, …]].
std::optional<StoredOccupants> read_stored_occupants(db::Database& db) {
  auto stored = settings::read_setting_in_space(db, kOccupantsKey);
  // The outer check is for a failed read, the inner one for a setting without a value. These and
  // the failures below all end as "nothing stored", so system_disk_occupants measures again and
  // replaces the text.
  if (!stored || !*stored) return std::nullopt;
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return std::nullopt;
  JsonIn in(*doc);
  auto size = in.array_size("a sequence");
  if (!size || *size != 2) return std::nullopt;
  auto at = json::read_string(in.element(0));
  auto occupants = json::read_list(in.element(1), read_occupant);
  if (!at || !occupants) return std::nullopt;
  return StoredOccupants{std::move(*at), std::move(*occupants)};
}

// The profile's AppData total and its folders by exact name, in order of first sight.
struct AppDataMeasure {
  // Counts loose files and folders alike, including folders that later fall outside the eight that
  // are kept.
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, std::uint64_t>> by_name;
};

AppDataMeasure measure_app_data(string_view profile) {
  AppDataMeasure measure;
  for (string_view root : {"AppData\\Local", "AppData\\Roaming", "AppData\\LocalLow"}) {
    std::string folder = winpath::join(profile, root);
    auto entries = fs().list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // Junctions and symbolic links lead to another place; following them would count its bytes
      // twice.
      if (entry.stat.is_name_surrogate()) continue;
      if (!entry.stat.is_directory()) {
        // Loose files have no folder name to go under, so they raise the total alone.
        measure.total += entry.stat.size;
        continue;
      }
      std::uint64_t size = folder_size(winpath::join(folder, entry.name));
      measure.total += size;
      // The same program often has a folder in several roots: 2 GB under Local and 1 GB under
      // Roaming with the same name become one entry of 3 GB.
      auto same = std::find_if(measure.by_name.begin(), measure.by_name.end(),
                               [&](const auto& named) { return named.first == entry.name; });
      if (same == measure.by_name.end()) {
        measure.by_name.emplace_back(entry.name, size);
      } else {
        same->second += size;
      }
    }
  }
  return measure;
}

// The user folders under root\Users: the profile's own split into its AppData and the rest.
void add_user_folders(std::vector<Part>& parts, string_view users, string_view profile,
                      std::uint64_t app_data_total) {
  auto entries = fs().list(users);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!trash::is_real_folder(entry.stat)) continue;
    std::string path = winpath::join(users, entry.name);
    std::uint64_t size = folder_size(path);
    // The profile is recognised by its full path, so it has to be spelled as the users folder
    // joined with the entry's name, apart from ASCII case. A folder that doesn't match goes to the
    // other users.
    if (text::equal_ignoring_ascii_case(path, profile)) {
      add_to(parts, kPartUserAppData, app_data_total);
      // `size` already includes AppData, so it is taken off here: 100 GB with 30 GB of AppData
      // leaves 70 GB. The two figures come from separate walks, and the guard keeps the unsigned
      // subtraction from wrapping round when the first is smaller.
      add_to(parts, kPartUserFiles, size > app_data_total ? size - app_data_total : 0);
    } else {
      add_to(parts, kPartOtherUsers, size);
    }
  }
}

// The part of an entry at the drive root; nothing for the Users folder, measured by its users.
std::optional<string_view> root_part(const std::string& lower, bool folder) {
  // `lower` has to be lowered by the caller. The kind of entry matters as well as its name: a file
  // called "windows" ends in kPartOther.
  if (folder) {
    if (lower == "users") return std::nullopt;
    if (lower == "windows") return kPartWindows;
    if (lower == "windows.old") return kPartWindowsOld;
    if (lower == "programdata") return kPartProgramData;
    if (lower == "$recycle.bin") return kPartRecycleBin;
    if (lower == "program files" || lower == "program files (x86)") return kPartPrograms;
  } else {
    if (lower == "hiberfil.sys") return kPartHibernation;
    if (lower == "pagefile.sys" || lower == "swapfile.sys") return kPartPageFile;
  }
  return kPartOther;
}

}  // namespace

std::vector<Occupant> system_disk_occupants(db::Database& db, string_view profile,
                                            string_view system_root) {
  Clock::time_point now = os().clock().now();
  if (auto stored = read_stored_occupants(db)) {
    // A fresh empty list is returned too, so a disk without big folders isn't walked again on each
    // call.
    if (is_fresh(parse_rfc3339(stored->measured_at), now)) return stored->occupants;
  }
  auto occupants = measure_big_folders(profile, system_root, kOccupantLimit);
  // Stamped with the time taken before the walk, so the day runs from its start.
  upsert_space_setting(db, kOccupantsKey, serialize_occupants(format_rfc3339_utc(now), occupants));
  return occupants;
}

std::vector<Occupant> measure_big_folders(string_view profile, string_view system_root,
                                          std::uint64_t limit) {
  // Parents and their children are both listed here; kNeverOccupants keeps the nested ones from
  // being measured as entries of their parent.
  const std::vector<std::string> folders = {
      winpath::join(profile, "AppData\\Local"),
      winpath::join(profile, "AppData\\Local\\Packages"),
      winpath::join(profile, "AppData\\Local\\Programs"),
      winpath::join(profile, "AppData\\Roaming"),
      std::string(profile),
      winpath::join(system_root, "Program Files"),
      winpath::join(system_root, "Program Files (x86)"),
  };
  std::vector<Occupant> occupants;
  for (const auto& folder : folders) {
    auto entries = fs().list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!trash::is_real_folder(entry.stat)) continue;
      std::string path = winpath::join(folder, entry.name);
      if (trash::is_own_reparse_point(path)) continue;
      std::string lower = text::to_lower(entry.name);
      // The prefix test covers every name that begins with "windows", not just the exact one, and
      // the dot test drops dot folders of the profile.
      if (lower.starts_with(".") || lower.starts_with("windows") ||
          std::find(kNeverOccupants.begin(), kNeverOccupants.end(), lower) !=
              kNeverOccupants.end()) {
        continue;
      }
      std::uint64_t size = trash::path_size(path);
      std::string name = occupant_display_name(entry.name);
      // Folders are merged by display name, not by path, so a package folder and a plain folder of
      // the same program add up.
      auto same = std::find_if(occupants.begin(), occupants.end(),
                               [&](const Occupant& o) { return text::equal_ignoring_ascii_case(o.name, name); });
      if (same == occupants.end()) {
        occupants.push_back(Occupant{std::move(name), size});
      } else {
        same->bytes += size;
      }
    }
  }
  // The limit is applied after the adding up: two folders of 600 MiB with one name reach 1,200 MiB
  // and pass a limit of 1,024 MiB, though neither would alone.
  std::erase_if(occupants, [&](const Occupant& o) { return o.bytes < limit; });
  std::stable_sort(occupants.begin(), occupants.end(),
                   [](const Occupant& a, const Occupant& b) { return a.bytes > b.bytes; });
  if (occupants.size() > kMaxOccupants) occupants.resize(kMaxOccupants);
  return occupants;
}

std::string occupant_display_name(string_view name) {
  std::string out(name);
  // The steps run in this order, each on the result of the one before: "Acme.Player_abcdefgh12345"
  // loses its 13-character tail, giving "Acme.Player", then what precedes the last dot, giving
  // "Player".
  if (auto underscore = out.rfind('_'); underscore != std::string::npos) {
    string_view suffix = string_view(out).substr(underscore + 1);
    if (suffix.size() >= kMinPackageSuffix && std::all_of(suffix.begin(), suffix.end(), is_ascii_alnum)) {
      out.resize(underscore);
    }
  }
  if (auto dot = out.find('.'); dot != std::string::npos && dot + 1 < out.size()) {
    out = out.substr(out.rfind('.') + 1);
  }
  // Endings are tried once each, in this order and with exact case, so "PlayerDesktop-Data"
  // becomes "PlayerDesktop" and then "Player". A name that is nothing but the ending stays, so
  // this loop never empties it.
  for (string_view ending : {"-Data", " Data", "Desktop"}) {
    if (out.size() > ending.size() && out.ends_with(ending)) out.resize(out.size() - ending.size());
  }
  return out;
}

std::vector<Occupant> read_system_disk_occupants(db::Database& db) {
  auto stored = read_stored_occupants(db);
  return stored ? std::move(stored->occupants) : std::vector<Occupant>{};
}

std::string join_names_spanish(const std::vector<Occupant>& occupants) {
  std::string out;
  for (std::size_t i = 0; i < occupants.size(); ++i) {
    // The last name gets " y " and the ones between get a comma: with three names, i = 1 adds ", "
    // and i = 2 adds " y ".
    if (i > 0) out += i + 1 == occupants.size() ? " y " : ", ";
    out += occupants[i].name;
  }
  return out;
}

void measure_system_disk_usage(db::Database& db) {
  Clock::time_point now = os().clock().now();
  if (auto stored = read_system_disk_usage(db)) {
    // The age check comes before the drives are queried, so a call within the day costs one read
    // of the setting.
    if (is_fresh(parse_rfc3339(stored->measured_at), now)) return;
  }
  std::string system = core::system_drive();
  auto drives = core::all_drives();
  auto drive = std::find_if(drives.begin(), drives.end(),
                            [&](const core::DriveInfo& d) { return d.letter == system; });
  if (drive == drives.end()) return;
  auto profile = os().env().variable("USERPROFILE");
  if (!profile) return;
  // Free space at or above the total gives 0 instead of a wrapped unsigned value.
  std::uint64_t used =
      drive->total_bytes > drive->free_bytes ? drive->total_bytes - drive->free_bytes : 0;
  Usage usage = measure_system_disk_parts(system + "\\", *profile, used);
  upsert_space_setting(db, kUsageKey, serialize_usage(usage));
}

Usage measure_system_disk_parts(string_view system_root, string_view profile, std::uint64_t used) {
  Usage usage;
  // Measured before the root is listed, because add_user_folders needs the total to split the
  // profile.
  AppDataMeasure app_data = measure_app_data(profile);
  for (const auto& [name, bytes] : app_data.by_name) {
    usage.app_data.push_back(
        Part{appdata_folder_label(name).value_or(text::take_chars(name, kLabelChars)), bytes});
  }
  // Sorting has to come before the cut, or the eight kept would be the first seen and not the
  // biggest.
  sort_biggest_first(usage.app_data);
  if (usage.app_data.size() > kMaxAppDataParts) usage.app_data.resize(kMaxAppDataParts);

  if (auto entries = fs().list(system_root)) {
    for (const auto& entry : *entries) {
      // Windows keeps links at the root, such as "Documents and Settings", that point to folders
      // counted under their own name.
      if (entry.stat.is_name_surrogate()) continue;
      std::string path = winpath::join(system_root, entry.name);
      bool folder = entry.stat.is_directory();
      auto part = root_part(text::to_lower(entry.name), folder);
      // No part means the Users folder, which add_user_folders divides among its users.
      if (!part) {
        add_user_folders(usage.parts, path, profile, app_data.total);
        continue;
      }
      add_to(usage.parts, *part, folder ? folder_size(path) : entry.stat.size);
    }
  }
  std::uint64_t measured = 0;
  for (const auto& part : usage.parts) measured += part.bytes;
  // Closes the gap to what the drive reports: 200 GB used and 170 GB measured give an unmeasured
  // part of 30 GB. When the parts already reach `used`, none is added. It goes in before the sort
  // so that it takes its place by size.
  if (measured < used) add_to(usage.parts, kPartUnmeasured, used - measured);
  sort_biggest_first(usage.parts);

  Clock::time_point now = os().clock().now();
  // The offset is asked for the same instant that is formatted, so both agree around a clock
  // change.
  usage.measured_at = format_rfc3339_at_offset(now, os().clock().utc_offset(now));
  // The first two characters of a root such as "C:\" give "C:".
  usage.drive = text::take_chars(system_root, 2);
  usage.used = used;
  return usage;
}

std::optional<std::string> appdata_folder_label(string_view name) {
  std::string lower = text::to_lower(name);
  for (const auto& entry : kAppDataLabels) {
    if (entry.name == lower) return std::string(entry.label);
  }
  return std::nullopt;
}

std::uint64_t folder_size(string_view folder) {
  trash::TreeTotals totals;
  // The call's own result isn't looked at: whatever the totals hold afterwards is the size, which
  // is 0 if nothing was added.
  trash::measure_tree_limited(folder, trash::kNoLimit, totals);
  return totals.bytes;
}

std::optional<Usage> read_system_disk_usage(db::Database& db) {
  auto stored = settings::read_setting_in_system_usage(db, kUsageKey);
  if (!stored || !*stored) return std::nullopt;
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return std::nullopt;
  // A stored text that parses but lacks the expected shape counts as absent, so the next
  // measurement replaces it.
  auto usage = read_usage(JsonIn(*doc));
  if (!usage) return std::nullopt;
  return std::move(*usage);
}

std::string serialize_occupants(string_view measured_at, const std::vector<Occupant>& occupants) {
  Json list = Json::array();
  for (const auto& o : occupants) list.push_back(Json{{"name", o.name}, {"bytes", o.bytes}});
  // The time and the list are told apart by position alone, the order read_stored_occupants
  // expects.
  Json out = Json::array({std::string(measured_at), std::move(list)});
  // Compact output with non-ASCII letters left as they are. `replace` puts a substitute character
  // where a name isn't valid UTF-8; the library's default would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string serialize_usage(const Usage& usage) {
  // ordered_json writes the keys in the order they are assigned here.
  Json out = Json::object();
  out["measured_at"] = usage.measured_at;
  out["drive"] = usage.drive;
  out["used"] = usage.used;
  out["parts"] = parts_json(usage.parts);
  out["app_data"] = parts_json(usage.app_data);
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quib::maintenance
