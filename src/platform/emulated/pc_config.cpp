// Reading and writing pc.json, the machine description of an emulated PC.
#include "platform/emulated/pc_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Turns the text of pc.json into a PcConfig and back. Loading parses the text without exceptions,
// then read_config passes the nested objects down to small readers that fill structs already
// holding their defaults; the first reader to answer false ends the load with kInvalidData, and
// the half-filled config is thrown away. Saving builds an ordered_json tree, whose keys stay in
// the order they are added, writes it to a temporary file, syncs it and renames it over pc.json.
// The name tables for drive types and effects serve both directions, so a new enumerator needs its
// row there before it survives a save and a load.
constexpr std::uint32_t kInvalidData = 13;  // ERROR_INVALID_DATA

struct DriveTypeName {
  DriveType type;
  const char* name;
};
// Searched by name when reading and by type when writing. A type without a row would be written as
// "unknown" and come back as DriveType::Unknown.
constexpr DriveTypeName kDriveTypeNames[] = {
    {DriveType::Unknown, "unknown"},     {DriveType::NoRootDir, "noRootDir"},
    {DriveType::Removable, "removable"}, {DriveType::Fixed, "fixed"},
    {DriveType::Remote, "remote"},       {DriveType::CdRom, "cdrom"},
    {DriveType::RamDisk, "ramdisk"},
};

// The readers below leave `out` alone when the key is missing and return false when it holds a
// value of the wrong kind.
bool read_string(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_bool(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

template <class T>
bool read_unsigned(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  // Integers only: a fraction or an exponent makes the value a float, which is refused.
  if (!it->is_number_unsigned()) return false;
  auto value = it->get<std::uint64_t>();
  // Checked before the cast, which would wrap silently: for a 32-bit field 4294967296 is refused
  // here instead of becoming 0.
  if (value > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(value);
  return true;
}

bool read_string_map(const json& object, const char* key, std::map<std::string, std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_object()) return false;
  // A key that is present replaces the map as a whole; its entries are not merged with what was
  // there.
  out.clear();
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return false;
    out[name] = value.get<std::string>();
  }
  return true;
}

// The letter is the one key a drive must have; for the others a missing key keeps the default of
// DriveConfig. On false the drive may be partly filled, so the caller must drop it.
bool read_drive(const json& object, DriveConfig& drive) {
  if (!object.is_object()) return false;
  auto letter = object.find("letter");
  if (letter == object.end() || !letter->is_string()) return false;
  const auto& text = letter->get_ref<const std::string&>();
  // The cast matters because isalpha is undefined for a negative char. A letter outside ASCII
  // takes more than one byte in UTF-8 and already fails the size test.
  if (text.size() != 1 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  // PcConfig::drive upper-cases the letter it is asked for and compares it with this one as
  // stored, so "d" has to be kept as 'D' to be found.
  drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (auto type = object.find("type"); type != object.end()) {
    if (!type->is_string()) return false;
    bool known = false;
    for (const auto& entry : kDriveTypeNames) {
      if (*type == entry.name) {
        drive.type = entry.type;
        known = true;
      }
    }
    if (!known) return false;
  }
  return read_string(object, "label", drive.label) &&
         read_string(object, "fileSystem", drive.file_system) &&
         read_unsigned(object, "serial", drive.serial) &&
         read_unsigned(object, "totalBytes", drive.total_bytes) &&
         read_unsigned(object, "freeBytes", drive.free_bytes) &&
         read_bool(object, "readOnly", drive.read_only) &&
         read_bool(object, "present", drive.present) &&
         read_bool(object, "failSpaceQuery", drive.fail_space_query) &&
         read_bool(object, "failVolumeQuery", drive.fail_volume_query);
}

// An exit code: a whole number from -2^31 to 2^32 - 1; a negative one is stored as Windows keeps
// it, in two's complement (-1 is 0xFFFFFFFF).
bool read_exit_code(const json& object, std::uint32_t& out) {
  auto it = object.find("exitCode");
  if (it == object.end()) return true;
  // The JSON parser stores a plain non-negative integer as unsigned, so these take the usual
  // 32-bit range check: 4294967295 passes and 4294967296 fails. What goes on below carries a minus
  // sign.
  if (it->is_number_unsigned()) return read_unsigned(object, "exitCode", out);
  if (!it->is_number_integer()) return false;
  auto value = it->get<std::int64_t>();
  // The lower bound is enough, since positive numbers were dealt with above: -2147483648 passes
  // and -2147483649 is refused.
  if (value < std::numeric_limits<std::int32_t>::min()) return false;
  // The value is narrowed to 32 bits with its sign first and then reread as unsigned, so -2
  // becomes 0xFFFFFFFE.
  out = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  return true;
}

// {"C": 123, …}: the free bytes each named drive has once the tool has run.
bool read_free_bytes_after(const json& object, std::map<char, std::uint64_t>& out) {
  auto it = object.find("freeBytesAfter");
  if (it == object.end()) return true;
  if (!it->is_object()) return false;
  for (const auto& [letter, bytes] : it->items()) {
    if (letter.size() != 1 || std::isalpha(static_cast<unsigned char>(letter[0])) == 0) {
      return false;
    }
    if (!bytes.is_number_unsigned()) return false;
    // Upper-casing makes "c" and "C" the same drive; if both are given, the one visited later
    // overwrites the other.
    out[static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))] =
        bytes.get<std::uint64_t>();
  }
  return true;
}

struct EffectName {
  EffectKind kind;
  const char* name;
};
constexpr EffectName kEffectNames[] = {
    {EffectKind::SetValue, "setValue"},     {EffectKind::DeleteValue, "deleteValue"},
    {EffectKind::DeleteKey, "deleteKey"},   {EffectKind::WriteFile, "writeFile"},
    {EffectKind::MakeFolder, "makeFolder"}, {EffectKind::Remove, "remove"},
};

// One effect object: exactly one of the kind keys, with its target as value.
bool read_effect(const json& object, ToolEffect& effect) {
  if (!object.is_object()) return false;
  int kinds = 0;
  // The loop goes on after a hit so that a second kind key is counted too. {"deleteKey": …,
  // "remove": …} ends with kinds at 2 and is refused below, as is an object with none.
  for (const auto& entry : kEffectNames) {
    auto it = object.find(entry.name);
    if (it == object.end()) continue;
    if (!it->is_string()) return false;
    effect.kind = entry.kind;
    effect.target = it->get<std::string>();
    ++kinds;
  }
  if (kinds != 1) return false;
  if (!read_string(object, "name", effect.name) || !read_string(object, "type", effect.type)) {
    return false;
  }
  // One member, data, holds the content for both kinds, but the JSON key differs. A "data" key
  // beside "writeFile" is ignored, as unknown keys are throughout these readers.
  const char* data_key = effect.kind == EffectKind::WriteFile ? "text" : "data";
  return read_string(object, data_key, effect.data);
}

// Appends in array order, which must be kept because a rule's effects are carried out in that
// order. On false the effects before the bad one are already in `out`.
bool read_effects(const json& object, std::vector<ToolEffect>& out) {
  auto it = object.find("effects");
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& entry : *it) {
    ToolEffect effect;
    if (!read_effect(entry, effect)) return false;
    out.push_back(std::move(effect));
  }
  return true;
}

// The inverse of read_effect: the kind key comes first with the target as its value, followed by
// just the keys that this kind uses. Members left out here, such as the type of a DeleteValue,
// return to their defaults on the next load.
ordered_json effect_to_json(const ToolEffect& effect) {
  ordered_json entry;
  for (const auto& name : kEffectNames) {
    if (name.kind == effect.kind) entry[name.name] = effect.target;
  }
  switch (effect.kind) {
    case EffectKind::SetValue:
      entry["name"] = effect.name;
      entry["type"] = effect.type;
      entry["data"] = effect.data;
      break;
    case EffectKind::DeleteValue:
      entry["name"] = effect.name;
      break;
    case EffectKind::WriteFile:
      entry["text"] = effect.data;
      break;
    case EffectKind::DeleteKey:
    case EffectKind::MakeFolder:
    case EffectKind::Remove:
      break;
  }
  return entry;
}

// No key is required here: a rule without "program" keeps an empty one, and one without "args" has
// an empty list, which matches a run without arguments.
bool read_tool(const json& object, ToolRule& tool) {
  if (!object.is_object()) return false;
  if (!read_string(object, "program", tool.program)) return false;
  if (auto args = object.find("args"); args != object.end()) {
    if (!args->is_array()) return false;
    for (const auto& arg : *args) {
      if (!arg.is_string()) return false;
      tool.args.push_back(arg.get<std::string>());
    }
  }
  return read_exit_code(object, tool.exit_code) && read_string(object, "stdout", tool.out) &&
         read_string(object, "stderr", tool.err) &&
         read_free_bytes_after(object, tool.free_bytes_after) &&
         read_effects(object, tool.effects) &&
         read_bool(object, "keepsRunning", tool.keeps_running) &&
         read_bool(object, "noProcess", tool.no_process);
}

// Expects a freshly made config, because drives and tools are appended to it. Unknown keys are
// passed over, and as to_json writes known fields alone, the next save drops them.
bool read_config(const json& doc, PcConfig& config) {
  if (!doc.is_object()) return false;
  if (!read_string(doc, "computerName", config.computer_name)) return false;
  if (auto user = doc.find("user"); user != doc.end()) {
    if (!user->is_object() || !read_string(*user, "name", config.user_name) ||
        !read_string(*user, "sid", config.user_sid)) {
      return false;
    }
  }
  if (!read_unsigned(doc, "session", config.session) ||
      !read_string(doc, "timeZone", config.time_zone) ||
      !read_string(doc, "windowsDirectory", config.windows_directory) ||
      !read_string(doc, "systemDirectory", config.system_directory) ||
      !read_string_map(doc, "environment", config.environment) ||
      !read_string_map(doc, "knownFolders", config.known_folders) ||
      !read_string(doc, "quibExe", config.quib_exe)) {
    return false;
  }
  auto drives = doc.find("drives");
  // The one required key of the document. An empty array is accepted; a missing key is not.
  if (drives == doc.end() || !drives->is_array()) return false;
  for (const auto& entry : *drives) {
    DriveConfig drive;
    if (!read_drive(entry, drive)) return false;
    config.drives.push_back(std::move(drive));
  }
  if (auto elevation = doc.find("elevation"); elevation != doc.end()) {
    // Comparing the JSON value itself needs no type test first: a number or null equals neither
    // string and ends in the refusal below.
    if (*elevation == "accept") {
      config.elevation = ElevationPolicy::Accept;
    } else if (*elevation == "refuse") {
      config.elevation = ElevationPolicy::Refuse;
    } else {
      return false;
    }
  }
  if (auto tools = doc.find("tools"); tools != doc.end()) {
    if (!tools->is_array()) return false;
    for (const auto& entry : *tools) {
      ToolRule tool;
      if (!read_tool(entry, tool)) return false;
      config.tools.push_back(std::move(tool));
    }
  }
  return true;
}

const char* drive_type_name(DriveType type) {
  for (const auto& entry : kDriveTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return "unknown";
}

ordered_json to_json(const PcConfig& config) {
  ordered_json doc;
  doc["computerName"] = config.computer_name;
  doc["user"] = {{"name", config.user_name}, {"sid", config.user_sid}};
  doc["session"] = config.session;
  doc["timeZone"] = config.time_zone;
  doc["windowsDirectory"] = config.windows_directory;
  doc["systemDirectory"] = config.system_directory;
  // Created before the loop so that an empty map is written as {}; otherwise the key would be left
  // out.
  doc["environment"] = ordered_json::object();
  for (const auto& [name, value] : config.environment) doc["environment"][name] = value;
  doc["knownFolders"] = ordered_json::object();
  for (const auto& [name, value] : config.known_folders) doc["knownFolders"][name] = value;
  // The empty array matters more here than for the maps: without it, a config with no drives would
  // be saved without the key that read_config requires, and could not be loaded again.
  doc["drives"] = ordered_json::array();
  for (const auto& drive : config.drives) {
    ordered_json entry;
    // Made a string because a bare char would be stored in JSON as a number, which read_drive
    // refuses.
    entry["letter"] = std::string(1, drive.letter);
    entry["type"] = drive_type_name(drive.type);
    entry["label"] = drive.label;
    entry["fileSystem"] = drive.file_system;
    entry["serial"] = drive.serial;
    entry["totalBytes"] = drive.total_bytes;
    entry["freeBytes"] = drive.free_bytes;
    entry["readOnly"] = drive.read_only;
    entry["present"] = drive.present;
    entry["failSpaceQuery"] = drive.fail_space_query;
    entry["failVolumeQuery"] = drive.fail_volume_query;
    doc["drives"].push_back(std::move(entry));
  }
  doc["elevation"] = config.elevation == ElevationPolicy::Accept ? "accept" : "refuse";
  doc["quibExe"] = config.quib_exe;
  doc["tools"] = ordered_json::array();
  for (const auto& tool : config.tools) {
    ordered_json entry;
    entry["program"] = tool.program;
    entry["args"] = tool.args;
    // Written as Windows' signed reading of the code, so that -1 stays -1 for a person.
    entry["exitCode"] = static_cast<std::int32_t>(tool.exit_code);
    entry["stdout"] = tool.out;
    entry["stderr"] = tool.err;
    // This key and the ones after it are written when they differ from the default. Reading a rule
    // without them gives the same empty or false members, so nothing is lost.
    if (!tool.free_bytes_after.empty()) {
      entry["freeBytesAfter"] = ordered_json::object();
      for (const auto& [letter, bytes] : tool.free_bytes_after) {
        entry["freeBytesAfter"][std::string(1, letter)] = bytes;
      }
    }
    if (!tool.effects.empty()) {
      entry["effects"] = ordered_json::array();
      for (const auto& effect : tool.effects) entry["effects"].push_back(effect_to_json(effect));
    }
    if (tool.keeps_running) entry["keepsRunning"] = true;
    if (tool.no_process) entry["noProcess"] = true;
    doc["tools"].push_back(std::move(entry));
  }
  return doc;
}

// Loops because write may take fewer bytes than offered: if 4096 of 10000 are taken, the next call
// starts at the remaining 5904. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before any byte was written, so the same data is offered again.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Accepts either case and returns the first entry with that letter, or nullptr when there is none.
// The pointer leads into the drives vector and is no longer valid once that vector grows or is
// replaced.
const DriveConfig* PcConfig::drive(char letter) const {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& entry : drives) {
    if (entry.letter == upper) return &entry;
  }
  return nullptr;
}

// Casting const away is allowed because this overload runs on a non-const object, whose drives are
// therefore not const either.
DriveConfig* PcConfig::drive(char letter) {
  return const_cast<DriveConfig*>(std::as_const(*this).drive(letter));
}

OsResult<PcConfig> load_pc_config(const std::filesystem::path& pc_dir) {
  std::ifstream in(pc_dir / "pc.json", std::ios::binary);
  if (!in) {
    // A failed stream is not bound to set errno, so a zero is reported as a missing file rather
    // than as an error with code 0.
    int err = errno;
    return fail(errno_error(err == 0 ? ENOENT : err));
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value, which the test below turns into
  // the same error as a wrongly shaped document.
  json doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  PcConfig config;
  if (doc.is_discarded() || !read_config(doc, config)) return fail(win_error(kInvalidData));
  return config;
}

OsResult<std::vector<ToolEffect>> parse_tool_effects(std::string_view json_text) {
  json doc = json::parse(json_text, nullptr, false);
  std::vector<ToolEffect> effects;
  // The array is wrapped into {"effects": […]} because read_effects looks its array up by that
  // key; this way the text follows the same rules as a rule inside pc.json.
  if (doc.is_discarded() || !doc.is_array() || !read_effects(json{{"effects", doc}}, effects)) {
    return fail(win_error(kInvalidData));
  }
  return effects;
}

OsResult<void> save_pc_config(const std::filesystem::path& pc_dir, const PcConfig& config) {
  static std::atomic<unsigned> counter{0};
  std::string text = to_json(config).dump(2) + "\n";
  std::filesystem::path target = pc_dir / "pc.json";
  // The process id keeps two processes apart and the counter two saves within one process, so no
  // two running saves share a temporary file. It lies beside pc.json because rename replaces a
  // file in one step only within one file system.
  std::filesystem::path temp =
      pc_dir / ("pc.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_error(errno));
  // The data must be on disk before the rename; otherwise a crash could leave pc.json naming a
  // file whose content never arrived.
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // Taken at once, since the calls below may overwrite errno. It has a meaning only when ok is
  // false.
  int err = errno;
  // Readers notice a change by modification time and size. Two saves within one tick of the
  // file system's clock could look alike, so the new file is made strictly newer than the old.
  struct stat old_stat {};
  struct stat new_stat {};
  // On the first save there is no old file, stat fails and the new file keeps its own time.
  if (ok && ::stat(target.c_str(), &old_stat) == 0 && ::fstat(fd, &new_stat) == 0) {
    auto newer = [](const timespec& a, const timespec& b) {
      return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    if (!newer(new_stat.st_mtim, old_stat.st_mtim)) {
      // The access time is left as it is, and the modification time starts from the old file's, to
      // be moved one nanosecond past it.
      timespec times[2] = {{0, UTIME_OMIT}, old_stat.st_mtim};
      times[1].tv_nsec += 1;
      // futimens refuses a nanosecond part of a full second, so the carry is done by hand: 10 s
      // and 999999999 ns become 11 s and 0 ns.
      if (times[1].tv_nsec >= 1'000'000'000) {
        times[1].tv_nsec = 0;
        times[1].tv_sec += 1;
      }
      ::futimens(fd, times);
    }
  }
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(errno_error(err));
  }
  // A reader opening pc.json at this moment gets either the whole old file or the whole new one.
  // If the rename fails, the old file stays in place and the temporary one is removed.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return fail(errno_error(err));
  }
  return {};
}

std::filesystem::path drive_host_root(const std::filesystem::path& pc_dir, char letter) {
  // The folders are named with upper-case letters and a host file system may tell case apart, so
  // 'c' has to lead to drives/C. The path is only put together; nothing checks that it exists.
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return pc_dir / "drives" / std::string(1, upper);
}

}  // namespace quib::platform::emulated
