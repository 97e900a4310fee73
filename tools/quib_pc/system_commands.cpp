// quib-pc's subcommands of what the emulated system keeps: log, fail, env, tool, store, disk,
// proc, icon, lnk, search-scope.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/time_text.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/hold.h"
#include "platform/emulated/icon_state.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/emulated/search_scope_state.h"
#include "platform/emulated/state_json.h"
#include "platform/emulated/store_state.h"
#include "quib_pc/tool.h"

namespace quib_pc {

// ----- logs, failures, environment, tools

int cmd_log(const std::vector<std::string>& args) {
  // With FILE, prints that one log; without it, prints each .jsonl file of the log folder under a
  // heading with its name.
  if (args.empty() || args.size() > 2) return usage_error("log needs DIR and at most one FILE");
  fs::path log_dir = fs::path(args[0]) / "log";
  if (args.size() == 2) {
    std::string name = args[1];
    // FILE is joined to the log folder below, so a slash or a leading dot is refused: "../pc"
    // would otherwise name something outside that folder.
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
      return usage_error("FILE is a name in the log folder, such as tools.jsonl");
    }
    // The extension may be left out: "tools" and "tools.jsonl" name the same file.
    if (!name.ends_with(".jsonl")) name += ".jsonl";
    if (!print_file(log_dir / name)) return failure("no log file " + (log_dir / name).string());
    return kOk;
  }
  std::error_code ec;
  std::vector<fs::path> files;
  // If the folder cannot be opened, the iterator starts at its end and the loop does nothing; the
  // reason stays in `ec` for the test below.
  for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  // A PC without a log folder counts as one with no logs: nothing is printed and the command
  // succeeds. Other errors are reported.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return failure("cannot list " + log_dir.string() + ": " + ec.message());
  }
  // A directory is listed in no particular order; sorting makes the output the same from run to
  // run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::cout << "==> " << f.filename().string() << " <==\n";
    if (!print_file(f)) return failure("cannot read " + f.string());
  }
  return kOk;
}

// Writes `text` to `file` through a temporary file renamed over it.
bool write_atomically(const fs::path& file, const std::string& text) {
  // The temporary file sits beside the target, "failures.json.tmp" for "failures.json", because a
  // rename cannot cross file systems.
  fs::path tmp = file;
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename. When opening or flushing fails, the
    // function returns early and the old file keeps its content.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

// Edits state/failures.json, an object keyed by operation name in which each entry holds a count
// and an error code. The other operations' entries are carried over as they were read.
int cmd_fail(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) {
    return usage_error("fail needs DIR, OPERATION, COUNT and optionally CODE");
  }
  auto count = parse_number<int>(args[2]);
  if (!count || *count < 0) return usage_error("COUNT must be a number, not " + args[2]);
  // Used when CODE is left out.
  std::uint32_t code = quib::win::kAccessDenied;
  if (args.size() == 4) {
    auto c = parse_integer<std::uint32_t>(args[3]);
    if (!c) return usage_error("CODE must be a number, not " + args[3]);
    code = *c;
  }
  fs::path dir = args[0];
  if (!fs::exists(dir / "pc.json")) return failure("no PC at " + dir.string());
  fs::path state = dir / "state";
  fs::path file = state / "failures.json";
  nlohmann::ordered_json failures = nlohmann::ordered_json::object();
  // A missing file leaves the empty object from above. The parser is told not to throw: bad JSON
  // comes back as a discarded value, which is not an object, so the command stops before writing
  // and the file stays as it was.
  if (std::ifstream in(file); in) {
    failures = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!failures.is_object()) return failure(file.string() + " is not a JSON object");
  }
  // COUNT 0 takes the operation's entry out, and does nothing if there is none. Another count
  // replaces the whole entry, so neither an old count nor an old code survives.
  if (*count == 0) {
    failures.erase(args[1]);
  } else {
    failures[args[1]] = {{"count", *count}, {"code", code}};
  }
  std::error_code ec;
  // The folder may not exist yet, and the temporary file cannot be opened without it. An existing
  // folder is not an error here.
  fs::create_directories(state, ec);
  if (ec || !write_atomically(file, failures.dump(2) + "\n")) {
    return failure("cannot write " + file.string());
  }
  return kOk;
}

int cmd_env(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return usage_error("env needs DIR, NAME and VALUE");
  return edit_config(args[0], [&](PcConfig& config) -> std::optional<std::string> {
    // Names compare without case: the new spelling replaces any old one.
    std::erase_if(config.environment,
                  [&](const auto& entry) { return lower(entry.first) == lower(args[1]); });
    // Without VALUE only the erase above takes effect, so `env DIR NAME` removes the variable.
    if (args.size() == 3) config.environment[args[1]] = args[2];
    return std::nullopt;
  });
}

// Adds one rule for a program to the PC's configuration. Options, exit code and size are parsed up
// front, so a malformed argument returns before edit_config is called.
int cmd_tool(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"stdout", "stderr", "free-after", "effects", "args"},
                   {"keeps-running", "no-process"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 3) return usage_error("tool needs DIR, PROGRAM and EXITCODE");
  std::vector<quib::platform::emulated::ToolEffect> effects;
  if (auto it = p.options.find("effects"); it != p.options.end()) {
    auto parsed = quib::platform::emulated::parse_tool_effects(it->second);
    if (!parsed) return usage_error("--effects needs a JSON array of effects, not " + it->second);
    effects = std::move(*parsed);
  }
  auto exit_code = parse_exit_code(p.positional[2]);
  if (!exit_code) return usage_error("EXITCODE must be a number, not " + p.positional[2]);
  // Holds at most one drive, since a single --free-after value is read; it stays empty when the
  // option is absent.
  std::map<char, std::uint64_t> free_after;
  if (auto it = p.options.find("free-after"); it != p.options.end()) {
    const std::string& text = it->second;
    // The length test comes first, so the characters at 0 and 1 exist when they are read. For
    // "c=10" the text after "=" goes to parse_size, and the result is stored under 'C'.
    auto bytes = text.size() > 2 && text[1] == '=' ? parse_size(text.substr(2)) : std::nullopt;
    if (!bytes || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
      return usage_error("--free-after needs LETTER=SIZE, not " + text);
    }
    // The cast to unsigned char is needed because the ctype functions are undefined for negative
    // values other than EOF, which a plain char can hold.
    free_after[static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))] = *bytes;
  }
  return edit_config(p.positional[0], [&](PcConfig& config) -> std::optional<std::string> {
    quib::platform::emulated::ToolRule rule;
    rule.program = p.positional[1];
    // `rest` is kept apart from the positional arguments by parse, so the rule's own arguments do
    // not count towards the three required above.
    rule.args = p.rest;
    rule.exit_code = *exit_code;
    rule.free_bytes_after = free_after;
    rule.effects = effects;
    rule.keeps_running = p.options.contains("keeps-running");
    rule.no_process = p.options.contains("no-process");
    if (auto it = p.options.find("stdout"); it != p.options.end()) rule.out = it->second;
    if (auto it = p.options.find("stderr"); it != p.options.end()) rule.err = it->second;
    // The rule goes after the existing ones, even when one of them names the same program.
    config.tools.push_back(rule);
    return std::nullopt;
  });
}

// Loads the store state, changes it in memory and writes it once at the end. Each error return
// comes before that write, so a refused command leaves the stored state alone.
int cmd_store(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"display-name", "path", "signature"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 3) return usage_error("store needs DIR, a subcommand and its value");
  const fs::path dir = p.positional[0];
  const std::string& sub = p.positional[1];
  const std::string& value = p.positional[2];
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  nlohmann::json doc = quib::platform::emulated::read_store_state(dir);
  // Gives the code below an array to work on, whether the stored state lacks "packages" or holds
  // something else there.
  if (!doc.contains("packages") || !doc["packages"].is_array()) doc["packages"] = nlohmann::json::array();
  // A reference into `doc`, so assigning to it further down changes the document that is written.
  auto& packages = doc["packages"];
  auto same_name = [&](const nlohmann::json& package) {
    return package.is_object() && package.value("Name", "") == value;
  };
  if (sub == "add" || sub == "remove") {
    // Copies every package except those named `value`. For `add` this makes a second call with the
    // same name replace the first, with the new entry at the end; for `remove` an unchanged size
    // shows that nothing matched.
    auto kept = nlohmann::json::array();
    for (const auto& package : packages) {
      if (!same_name(package)) kept.push_back(package);
    }
    if (sub == "remove" && kept.size() == packages.size()) {
      return failure("no Store package " + value);
    }
    if (sub == "add") {
      // Starts from the default package for this name; the options then overwrite single fields,
      // and those not given keep their defaults.
      auto package = quib::platform::emulated::default_store_package(value);
      if (auto it = p.options.find("display-name"); it != p.options.end()) package["DisplayName"] = it->second;
      if (auto it = p.options.find("path"); it != p.options.end()) package["InstalledPath"] = it->second;
      if (auto it = p.options.find("signature"); it != p.options.end()) {
        static const std::set<std::string> kSignatureKinds = {"None", "Developer", "Enterprise", "Store", "System"};
        if (!kSignatureKinds.contains(it->second)) return usage_error("unknown signature kind " + it->second);
        package["SignatureKind"] = it->second;
      }
      kept.push_back(package);
    }
    packages = kept;
  } else if (sub == "fail") {
    auto code = parse_exit_code(value);
    if (!code) return usage_error("HRESULT must be a number, not " + value);
    // Zero clears the stored listing error instead of storing a success code.
    if (*code == 0) {
      doc.erase("listingError");
    } else {
      // Stored unsigned, so a negative code is written as its 32-bit pattern: -1 becomes
      // 4294967295.
      doc["listingError"] = static_cast<std::uint32_t>(*code);
    }
  } else {
    return usage_error("unknown store subcommand " + sub);
  }
  quib::platform::emulated::write_store_state(dir, doc);
  return kOk;
}

// A texts list given as "A,B,C" (empty: none).
nlohmann::json comma_list(std::string_view text) {
  // Empty items are skipped. In "A,,B" the first comma at 1 yields "A"; from 2 the next comma is
  // at 2, so nothing is added; from 3 no comma is left, the end of the text stands in for it, and
  // "B" is added.
  nlohmann::json list = nlohmann::json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) list.push_back(std::string(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return list;
}

// Applies the disk options of `p` to `disk`; the problem with one of them, or empty.
std::string apply_disk_options(const Parsed& p, nlohmann::json& disk) {
  // These options have the same names as their JSON keys and are copied as text. Options that were
  // not given leave the disk's fields untouched, which is what lets `disk set` change one field at
  // a time.
  for (const char* key : {"name", "serial", "media", "health"}) {
    if (auto it = p.options.find(key); it != p.options.end()) disk[key] = it->second;
  }
  if (auto it = p.options.find("pnp-id"); it != p.options.end()) disk["pnpId"] = it->second;
  if (auto it = p.options.find("operational"); it != p.options.end()) {
    // Replaces the whole list rather than adding to it; an empty option value clears it.
    disk["operational"] = comma_list(it->second);
  }
  if (auto it = p.options.find("letters"); it != p.options.end()) {
    // Built aside and assigned once each letter has parsed, so a bad one leaves the old list in
    // place. Each entry is stored as the letter with a colon, such as "C:".
    nlohmann::json letters = nlohmann::json::array();
    for (const auto& given : comma_list(it->second)) {
      auto letter = parse_letter(given.get<std::string>());
      if (!letter) return "not a drive letter: " + given.get<std::string>();
      letters.push_back(std::string(1, *letter) + ":");
    }
    disk["letters"] = letters;
  }
  // Pairs each option with its JSON key, since the last two are spelled differently in the state
  // file.
  const std::pair<const char*, const char*> counters[] = {{"temperature", "temperature"},
                                                          {"wear", "wear"},
                                                          {"read-errors", "readErrors"},
                                                          {"power-on-hours", "powerOnHours"}};
  for (const auto& [option, key] : counters) {
    auto it = p.options.find(option);
    if (it == p.options.end()) continue;
    if (it->second == "none") {
      // "none" writes a null under the key, so the key stays in the entry but holds no number.
      disk[key] = nullptr;
      continue;
    }
    double value = 0;
    const std::string& text = it->second;
    // from_chars stops at the first character that does not fit and still reports success: "40C"
    // gives 40 with `end` at the C. Comparing `end` with the end of the text is what refuses such
    // input.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return std::string("--") + option + " must be a number or none, not " + text;
    }
    disk[key] = value;
  }
  if (auto it = p.options.find("predict-failure"); it != p.options.end()) {
    auto flag = parse_bool(it->second);
    if (!flag) return "--predict-failure must be 0 or 1, not " + it->second;
    disk["predictFailure"] = *flag;
  }
  return {};
}

// Adds, changes or removes one disk, identified by its number. The edits are made in memory, and
// the state is written only after the subcommand has succeeded.
int cmd_disk(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"name", "serial", "media", "health", "operational", "pnp-id", "letters",
                          "temperature", "wear", "read-errors", "power-on-hours",
                          "predict-failure"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() < 3) return usage_error("disk needs DIR, a subcommand and a NUMBER");
  const fs::path dir = p.positional[0];
  const std::string& sub = p.positional[1];
  auto number = parse_number<std::uint32_t>(p.positional[2]);
  if (!number) return usage_error("NUMBER must be a disk number, not " + p.positional[2]);
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  nlohmann::json doc = quib::platform::emulated::read_disk_state(dir);
  if (!doc.contains("disks") || !doc["disks"].is_array()) doc["disks"] = nlohmann::json::array();
  auto& disks = doc["disks"];
  // Entries that are not objects, or whose number is missing, negative or fractional, are passed
  // over. The result is an iterator into `disks`, so the array must not change before the branches
  // below have used it.
  auto found = std::find_if(disks.begin(), disks.end(), [&](const nlohmann::json& disk) {
    auto it = disk.is_object() ? disk.find("number") : disk.end();
    return it != disk.end() && it->is_number_unsigned() && it->get<std::uint32_t>() == *number;
  });
  if (sub == "add") {
    if (p.positional.size() != 4) return usage_error("disk add needs DIR, NUMBER and NAME");
    // `add` builds a complete new disk from the defaults. If the number is already taken, that
    // disk is replaced, not merged: fields set on it earlier do not carry over.
    nlohmann::json disk = quib::platform::emulated::default_disk(*number, p.positional[3]);
    // NAME is already a positional argument here, and apply_disk_options would overwrite it with
    // --name.
    if (p.options.contains("name")) return usage_error("disk add takes the name as NAME");
    if (auto problem = apply_disk_options(p, disk); !problem.empty()) return usage_error(problem);
    if (found != disks.end()) {
      *found = disk;
    } else {
      disks.push_back(disk);
    }
  } else if (sub == "set" || sub == "remove") {
    if (p.positional.size() != 3) return usage_error("disk " + sub + " needs DIR and NUMBER");
    if (found == disks.end()) return failure("no disk " + p.positional[2]);
    if (sub == "remove") {
      if (!p.options.empty()) return usage_error("disk remove takes no options");
      // Erasing works on the iterator found above, so just the first disk with that number goes.
      disks.erase(found);
    } else if (auto problem = apply_disk_options(p, *found); !problem.empty()) {
      return usage_error(problem);
    }
  } else {
    return usage_error("unknown disk subcommand " + sub);
  }
  quib::platform::emulated::write_disk_state(dir, doc);
  return kOk;
}

// Edits state/processes.json, an array of objects with a pid, an image name and an optional path.
int cmd_proc(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"path"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() < 3) return usage_error("proc needs DIR, a subcommand and a PID");
  const fs::path dir = p.positional[0];
  const std::string& sub = p.positional[1];
  auto pid = parse_integer<std::uint32_t>(p.positional[2]);
  if (!pid) return usage_error("PID must be a number, not " + p.positional[2]);
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  const fs::path file = dir / "state" / "processes.json";
  nlohmann::json list = nlohmann::json::array();
  // A missing file, bad JSON or a value that is not an array all count as an empty list.
  if (std::ifstream in(file, std::ios::binary); in) {
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_array()) list = parsed;
  }
  // Each entry with this pid is left out of the copy, so `add` replaces an existing process and
  // puts it last. An entry without a pid counts as pid 0.
  auto kept = nlohmann::json::array();
  for (const auto& item : list) {
    if (!(item.is_object() && item.value("pid", 0u) == *pid)) kept.push_back(item);
  }
  if (sub == "add") {
    if (p.positional.size() != 4) return usage_error("proc add needs DIR, PID and IMAGE");
    nlohmann::json process = {{"pid", *pid}, {"imageName", p.positional[3]}};
    if (auto it = p.options.find("path"); it != p.options.end()) process["path"] = it->second;
    kept.push_back(process);
  } else if (sub == "remove") {
    if (p.positional.size() != 3) return usage_error("proc remove needs DIR and PID");
    // Equal sizes mean that no entry was dropped, so there was nothing to remove.
    if (kept.size() == list.size()) return failure("no process " + p.positional[2]);
  } else {
    return usage_error("unknown proc subcommand " + sub);
  }
  // Opening the stream creates the file but not its folder, so the folder has to come first.
  fs::create_directories(dir / "state");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kept.dump(2);
  return out ? kOk : failure("cannot write " + file.string());
}

// Builds a one-colour or monochrome icon and attaches it to a file in the emulated PC. Index, size
// and colour are checked before the PC is opened.
int cmd_icon(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"size", "color", "index"}, {"mono"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 2) return usage_error("icon needs DIR and WINPATH");
  quib::platform::emulated::StoredIcon icon;
  if (auto it = p.options.find("index"); it != p.options.end()) {
    auto index = parse_integer<std::int32_t>(it->second);
    if (!index) return usage_error("N must be a number, not " + it->second);
    icon.index = *index;
  }
  auto size = p.options.find("size");
  unsigned width = 0, height = 0;
  // Receives a character left over after a scan. Its value is not used; that it was filled shows
  // in sscanf's return count.
  char tail = 0;
  // Exactly two conversions are wanted: "32x32" gives 2, "32x32px" gives 3 because of the p, and
  // "32x" gives 1. The limit of 1024 keeps width * height at 1048576 or less, well within
  // unsigned.
  if (size == p.options.end() ||
      std::sscanf(size->second.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 ||
      height == 0 || width > 1024 || height > 1024) {
    return usage_error("--size WxH is needed, each side 1 to 1024");
  }
  icon.pixels.width = width;
  icon.pixels.height = height;
  const bool mono = p.options.count("mono") != 0;
  auto color = p.options.find("color");
  // Equality catches both wrong cases: both options given (true and true) and neither given (false
  // and false).
  if (mono == (color != p.options.end())) return usage_error("give --color or --mono");
  if (!mono) {
    unsigned rgba = 0;
    // The length must be 8 and the scan must use all of it. "11223G44" has the right length, but
    // the number ends at G, %c picks that up, and the count is 2 instead of 1.
    if (color->second.size() != 8 ||
        std::sscanf(color->second.c_str(), "%8x%c", &rgba, &tail) != 1) {
      return usage_error("--color needs RRGGBBAA, not " + color->second);
    }
    icon.pixels.has_color = true;
    // Reorders RRGGBBAA into blue, green, red, alpha. "11223344" is read as 0x11223344; shifting
    // by 8, 16 and 24 and keeping the low byte gives 33, 22 and 11, and the unshifted low byte
    // gives 44.
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(rgba >> 8),
                                  static_cast<std::uint8_t>(rgba >> 16),
                                  static_cast<std::uint8_t>(rgba >> 24),
                                  static_cast<std::uint8_t>(rgba)};
    // Every pixel gets the same four bytes. With --mono this block is skipped, so only the
    // dimensions are set on `pixels`.
    for (unsigned i = 0; i < width * height; ++i) icon.pixels.bgra.insert(icon.pixels.bgra.end(), bgra, bgra + 4);
  }
  int code = kOk;
  auto pc = open_pc(p.positional[0], code);
  if (!pc) return code;
  // The Windows path has to be turned into a host path by the opened PC, because attach_icon is
  // given the host path.
  auto host = pc->files().host_path(p.positional[1]);
  if (!host) return failure(p.positional[1], host.error());
  if (auto attached = quib::platform::emulated::attach_icon(p.positional[0], *host, icon); !attached) {
    return failure(p.positional[1], attached.error());
  }
  return kOk;
}

// Writes a link file at WINPATH that points to TARGET, with optional arguments and icon. An
// existing file at that path is overwritten.
int cmd_lnk(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"arguments", "icon"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 3) return usage_error("lnk needs DIR, WINPATH and TARGET");
  const fs::path dir = p.positional[0];
  const std::string& path = p.positional[1];
  int code = kOk;
  auto pc = open_pc(dir, code);
  if (!pc) return code;
  // The parent folders are made before the file is opened, since opening it does not create them.
  // On failure the code from make_parent_folders becomes the command's result.
  if (auto made = make_parent_folders(dir, path); made != kOk) return made;
  auto host = pc->files().host_path(path);
  if (!host) return failure(path, host.error());
  // An option that was not given reads as an empty string, the same as one given with an empty
  // value.
  auto option = [&](const char* name) {
    auto it = p.options.find(name);
    return it == p.options.end() ? std::string() : it->second;
  };
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  out << quib::platform::emulated::link_file_text(p.positional[2], option("arguments"),
                                                   option("icon"));
  // Flushing before the result is chosen makes an error in writing the buffered text count;
  // otherwise it would appear only when the stream is destroyed, after the result was decided.
  return out.flush() ? kOk : failure("cannot write " + *host);
}

// Lists or adds search rules, or sets the failure of a call, all in one state document. `list`
// returns early; the changing subcommands share the single write at the end.
int cmd_search_scope(const std::vector<std::string>& args) {
  Parsed p = parse(args, {}, {"exclude"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() < 2) return usage_error("search-scope needs DIR and a subcommand");
  const fs::path dir = p.positional[0];
  const std::string& sub = p.positional[1];
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  namespace emulated = quib::platform::emulated;
  nlohmann::json doc = emulated::read_state_document(dir, emulated::kSearchScopeFile);
  if (!doc.contains("rules") || !doc["rules"].is_array()) doc["rules"] = nlohmann::json::array();
  auto& rules = doc["rules"];
  if (sub == "list") {
    if (p.positional.size() != 2) return usage_error("search-scope list takes no more arguments");
    for (const auto& rule : rules) {
      // Entries that are not objects are skipped, and a rule without an "include" field is shown
      // as included.
      if (!rule.is_object()) continue;
      std::cout << rule.value("url", "") << '\t' << (rule.value("include", true) ? "include" : "exclude")
                << '\n';
    }
    return kOk;
  }
  if (sub == "add") {
    if (p.positional.size() != 3) return usage_error("search-scope add needs DIR and URL");
    const std::string& url = p.positional[2];
    // Drops earlier rules for the same URL, so adding it again with --exclude turns an include
    // rule into an exclude rule instead of leaving both. URLs are compared exactly, including
    // case.
    auto kept = nlohmann::json::array();
    for (const auto& rule : rules) {
      if (!(rule.is_object() && rule.value("url", "") == url)) kept.push_back(rule);
    }
    kept.push_back(emulated::search_scope_rule(url, !p.options.contains("exclude"), false, 1));
    rules = kept;
  } else if (sub == "fail") {
    // The count includes DIR and the subcommand, so 4 means CALL and HRESULT, and 5 adds MESSAGE.
    if (p.positional.size() != 4 && p.positional.size() != 5) {
      return usage_error("search-scope fail needs DIR, CALL, HRESULT and an optional MESSAGE");
    }
    const std::string& call = p.positional[2];
    auto code = parse_exit_code(p.positional[3]);
    if (!code) return usage_error("HRESULT must be a number, not " + p.positional[3]);
    if (!doc.contains("failures") || !doc["failures"].is_object()) doc["failures"] = nlohmann::json::object();
    // HRESULT 0 removes the failure stored for this call, and failures of other calls remain.
    if (*code == 0) {
      doc["failures"].erase(call);
    } else {
      // A fresh entry replaces the old one completely, so a message from an earlier command is
      // gone when none is given now. As in cmd_store, the code is kept as an unsigned 32-bit
      // number.
      nlohmann::json failure_entry = {{"hresult", static_cast<std::uint32_t>(*code)}};
      if (p.positional.size() == 5) failure_entry["message"] = p.positional[4];
      doc["failures"][call] = failure_entry;
    }
  } else {
    return usage_error("unknown search-scope subcommand " + sub);
  }
  emulated::write_state_document(dir, emulated::kSearchScopeFile, doc);
  return kOk;
}

}  // namespace quib_pc
