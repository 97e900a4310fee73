// quib-pc's subcommands of the machine, its drives and its files: new, demo, drive, elevation,
// path, file, hold, version, attr, times, media-date.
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

// ---------------------------------------------------------------------------------------------
// Commands

int cmd_create(const std::vector<std::string>& args, bool demo) {
  // One function serves new and demo: the flag picks the wording here and the creating function
  // below, and both need exactly one argument.
  if (args.size() != 1) return usage_error(demo ? "demo needs DIR" : "new needs DIR");
  fs::path dir = args[0];
  auto made = demo ? quib::platform::emulated::create_demo_pc(dir)
                   : quib::platform::emulated::create_pc(
                         dir, quib::platform::emulated::minimal_pc_config());
  if (!made) return failure("cannot create the PC " + dir.string(), made.error());
  std::cout << (demo ? "demo PC created at " : "PC created at ") << dir.string() << "\n";
  return kOk;
}

// Applies the drive options; an error text when a value is wrong.
std::optional<std::string> apply_drive_options(DriveConfig& d,
                                               const std::map<std::string, std::string>& opts) {
  // The map yields options in name order, not as typed, and the loop stops at the first bad value
  // with d partly changed. That is why cmd_drive first runs this on a scratch drive.
  for (const auto& [name, value] : opts) {
    auto bad = [&] { return "invalid value for --" + name + ": " + value; };
    if (name == "kind") {
      auto kind = parse_kind(value);
      if (!kind) return bad();
      d.type = *kind;
    } else if (name == "label") {
      d.label = value;
    } else if (name == "fs") {
      d.file_system = value;
    } else if (name == "serial") {
      auto serial = parse_serial(value);
      if (!serial) return bad();
      d.serial = *serial;
    } else if (name == "total" || name == "free") {
      // Free and total are not compared here, because one may still be waiting its turn. On a 64G
      // drive, --total 128G --free 100G applies free first, so 100G briefly exceeds 64G;
      // check_space judges the finished drive.
      auto size = parse_size(value);
      if (!size) return bad();
      (name == "total" ? d.total_bytes : d.free_bytes) = *size;
    } else {
      // Every name not tested above is taken for a flag. An option of another type needs its own
      // branch before this one and an entry in cmd_drive's list of allowed names; otherwise its
      // value is parsed as a flag and stored nowhere.
      auto flag = parse_bool(value);
      if (!flag) return bad();
      if (name == "read-only") d.read_only = *flag;
      if (name == "present") d.present = *flag;
      if (name == "fail-space") d.fail_space_query = *flag;
      if (name == "fail-volume") d.fail_volume_query = *flag;
    }
  }
  return std::nullopt;
}

// A drive never reports more free bytes than it holds, whichever of the two an edit changed.
std::optional<std::string> check_space(const DriveConfig& d) {
  if (d.free_bytes <= d.total_bytes) return std::nullopt;
  return std::string(1, d.letter) + ": cannot have more free bytes (" +
         std::to_string(d.free_bytes) + ") than total bytes (" + std::to_string(d.total_bytes) +
         ")";
}

// Loads the configuration alone, without opening the PC, and prints one line for each drive in
// stored order, the unplugged ones included.
int cmd_drive_list(const fs::path& dir) {
  auto config = quib::platform::emulated::load_pc_config(dir);
  if (!config) return failure("cannot read " + (dir / "pc.json").string(), config.error());
  for (const DriveConfig& d : config->drives) {
    char serial[16];
    // The high and low 16 bits are printed as two groups of four hex digits: 0x51A70043 becomes
    // 51A7-0043, nine characters and the closing null in a buffer of 16.
    std::snprintf(serial, sizeof serial, "%04X-%04X", d.serial >> 16, d.serial & 0xFFFF);
    std::cout << d.letter << ":  " << kind_name(d.type) << "  " << d.file_system << "  " << serial
              << "  total " << d.total_bytes << "  free " << d.free_bytes << "  \"" << d.label
              << "\"";
    if (d.read_only) std::cout << "  read-only";
    if (!d.present) std::cout << "  unplugged";
    if (d.fail_space_query) std::cout << "  fail-space";
    if (d.fail_volume_query) std::cout << "  fail-volume";
    std::cout << "\n";
  }
  return kOk;
}

// Checks the subcommand, option names, letter and values before the configuration is touched. What
// depends on the drives already there, such as a letter in use, is checked inside the functions
// given to edit_config, which return an error text to refuse the edit.
int cmd_drive(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage_error("drive needs DIR and a subcommand");
  fs::path dir = args[0];
  const std::string& sub = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (sub == "list") {
    if (!rest.empty()) return usage_error("drive list takes no more arguments");
    return cmd_drive_list(dir);
  }
  // With list handled above and other words refused here, the block at the end can treat whatever
  // is left as remove without testing for it.
  if (sub != "add" && sub != "set" && sub != "remove") {
    return usage_error("unknown drive subcommand " + sub);
  }
  std::vector<std::string> allowed;
  if (sub != "remove") allowed = {"kind", "label", "fs", "serial", "total", "free", "read-only"};
  if (sub == "set") {
    for (const char* extra : {"present", "fail-space", "fail-volume"}) allowed.push_back(extra);
  }
  Parsed p = parse(rest, allowed);
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 1) return usage_error("drive " + sub + " needs one LETTER");
  auto letter = parse_letter(p.positional[0]);
  if (!letter) return usage_error("invalid drive letter " + p.positional[0]);
  std::string drive = std::string(1, *letter) + ":";
  // A dry run on a default drive: only the error counts and the result is dropped. Space is not
  // checked yet, since with set one of the two sizes may come from the stored drive.
  DriveConfig scratch;
  if (auto error = apply_drive_options(scratch, p.options)) return usage_error(*error);

  if (sub == "add") {
    int code = edit_config(dir, [&](PcConfig& config) -> std::optional<std::string> {
      if (config.drive(*letter) != nullptr) return drive + " already exists";
      DriveConfig d;
      d.letter = *letter;
      // The letter's character code makes the default serial differ from drive to drive: 'D' is
      // 0x44, so D: gets 0x51A70044. These defaults must be set before the options are applied, or
      // they would overwrite them.
      d.serial = 0x51A70000U + static_cast<std::uint32_t>(*letter);
      // This is 68,719,476,736 bytes, which needs the 64-bit literal. As free starts equal to
      // total, adding a drive with --total 32G alone fails check_space; a smaller drive needs
      // --free as well.
      d.total_bytes = d.free_bytes = 64ULL << 30;
      (void)apply_drive_options(d, p.options);  // checked above
      if (auto error = check_space(d)) return error;
      config.drives.push_back(d);
      // Keeps the stored drives in letter order however they were added; cmd_drive_list prints
      // them as stored.
      std::sort(config.drives.begin(), config.drives.end(),
                [](const DriveConfig& a, const DriveConfig& b) { return a.letter < b.letter; });
      return std::nullopt;
    });
    if (code != kOk) return code;
    std::error_code ec;
    // Made after the edit, so a refused add creates no folder. A folder that already exists is no
    // error: after remove and a new add of the same letter, the old files are there again.
    fs::create_directories(quib::platform::emulated::drive_host_root(dir, *letter), ec);
    if (ec) return failure("cannot create the folder of " + drive + ": " + ec.message());
    return kOk;
  }
  if (sub == "set") {
    // Set inside the edit and read after it. Only a change from absent to present counts as an
    // arrival, so --present 1 on a drive already plugged in, or a change of label alone, logs no
    // event.
    bool plugged_in = false;
    int code = edit_config(dir, [&](PcConfig& config) -> std::optional<std::string> {
      DriveConfig* d = config.drive(*letter);
      if (d == nullptr) return "no drive " + drive;
      const bool was_present = d->present;
      (void)apply_drive_options(*d, p.options);  // checked above
      plugged_in = !was_present && d->present;
      // Checks the stored drive with the new options merged in: on a drive of 64G, --free 100G
      // alone is refused.
      return check_space(*d);
    });
    // The PC is opened only after the edit has succeeded, so that the arrival is logged when the
    // drive already counts as present.
    if (code != kOk || !plugged_in) return code;
    // Windows logs the arrival of a disk, and the tasks subscribed to it start.
    auto pc = open_pc(dir, code);
    if (!pc) return code;
    // Comes before log_event because that call already starts the subscribed tasks; it returns the
    // names printed here.
    pc->set_program_binary(program_beside_this_tool());
    for (const std::string& task : pc->log_event(kPartitionChannel, kDiskArrivedEvent, drive)) {
      std::cout << "started " << task << "\n";
    }
    return kOk;
  }
  return edit_config(dir, [&](PcConfig& config) -> std::optional<std::string> {
    // Searches by hand because erase needs an iterator and config.drive gives a pointer. Only the
    // configuration entry goes; the drive's folder on the host is left alone.
    auto it = std::find_if(config.drives.begin(), config.drives.end(),
                           [&](const DriveConfig& d) { return d.letter == *letter; });
    if (it == config.drives.end()) return "no drive " + drive;
    config.drives.erase(it);
    return std::nullopt;
  });
}

int cmd_elevation(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_error("elevation needs DIR and accept or refuse");
  using quib::platform::emulated::ElevationPolicy;
  // Stays empty when the word matches neither test, so a misspelling is reported before the
  // configuration is opened.
  std::optional<ElevationPolicy> policy;
  if (args[1] == "accept") policy = ElevationPolicy::Accept;
  if (args[1] == "refuse") policy = ElevationPolicy::Refuse;
  if (!policy) return usage_error("elevation is accept or refuse, not " + args[1]);
  return edit_config(args[0], [&](PcConfig& config) -> std::optional<std::string> {
    config.elevation = *policy;
    return std::nullopt;
  });
}

int cmd_path(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_error("path needs DIR and WINPATH");
  // When open_pc returns nothing, it has left the exit code to return in code. The other commands
  // that open a PC rely on the same arrangement.
  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  auto host = pc->files().host_path(args[1]);
  if (!host) return failure(args[1], host.error());
  std::cout << *host << "\n";
  return kOk;
}

int cmd_file(const std::vector<std::string>& args) {
  if (args.size() != 4 || args[1] != "big") return usage_error("file needs DIR, big, WINPATH and SIZE");
  const fs::path dir = args[0];
  const std::string& path = args[2];
  auto size = parse_size(args[3]);
  if (!size) return usage_error("SIZE must be a number of bytes, not " + args[3]);
  int code = kOk;
  auto pc = open_pc(dir, code);
  if (!pc) return code;
  // The folders come first, because CreateAlways creates the file but not the folders above it.
  // The call returns an exit code, handed on unchanged when it is not kOk.
  if (auto made = make_parent_folders(dir, path); made != kOk) return made;
  namespace platform = quib::platform;
  // CreateAlways empties a file that is already there, so set_size grows it from zero bytes and no
  // old data is left among the zeros.
  auto file = pc->files().open(path, platform::OpenOptions{platform::Access::Write,
                                                           platform::Disposition::CreateAlways,
                                                           platform::Share::Read});
  if (!file) return failure("cannot write " + path, file.error());
  // Growing the file by its size alone leaves a hole: the host keeps no data for it.
  if (auto grown = (*file)->set_size(*size); !grown) return failure("cannot write " + path, grown.error());
  return kOk;
}

int cmd_hold(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_error("hold needs DIR and WINPATH");
  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  auto host = pc->files().host_path(args[1]);
  if (!host) return failure("cannot hold " + args[1], host.error());
  // The result must stay in a variable that lives as long as the loop below; a temporary would be
  // destroyed at the end of this statement.
  auto held = quib::platform::emulated::hold_file(*host);
  if (!held) return failure("cannot hold " + args[1], held.error());
  // Printed only once the file is held, so a caller may wait for this line. The flush by endl
  // matters: the process never exits normally, and through a pipe the text would otherwise stay in
  // the buffer.
  std::cout << "holding " << args[1] << std::endl;
  // pause returns after a signal handler has run, so it is called again; the function never
  // returns from here.
  for (;;) pause();  // until a signal ends the process
}

int cmd_version(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return usage_error("version needs DIR, WINPATH and maybe JSON");
  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  const std::string& path = args[1];
  auto host = pc->files().host_path(path);
  if (!host) return failure(path, host.error());
  if (args.size() == 3) {
    // Empty text means removal and must be tested before parsing, as it is not valid JSON.
    if (args[2].empty()) {
      ::lremovexattr(host->c_str(), quib::platform::emulated::kVersionXattr);
    } else {
      // With exceptions turned off, malformed text gives a discarded value, which is not an
      // object. One test thus refuses both broken JSON and valid JSON of another kind, such as
      // [1].
      auto json = nlohmann::json::parse(args[2], nullptr, false);
      if (!json.is_object()) return usage_error("JSON must be an object");
      if (args[2].size() > quib::platform::emulated::kMaxVersionResource) return usage_error("JSON is too long");
      auto stored = quib::platform::emulated::store_version_resource(*host, args[2]);
      if (!stored) return failure(path, stored.error());
    }
  }
  // Read back from the file, so the output shows what is stored after a change as well as on a
  // plain query.
  auto text = quib::platform::emulated::read_version_resource(*host);
  std::cout << (text ? *text : std::string("none")) << "\n";
  return kOk;
}

int cmd_attr(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"set", "reparse"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 2) return usage_error("attr needs DIR and WINPATH");
  // Empty means the option was not given, which differs from zero: --set 0 stores zero bits, while
  // no --set leaves the attributes alone.
  std::optional<std::uint32_t> bits;
  std::optional<std::uint32_t> tag;
  if (auto it = p.options.find("set"); it != p.options.end()) {
    bits = parse_integer<std::uint32_t>(it->second);
    if (!bits) return usage_error("ATTRS must be a number, not " + it->second);
  }
  if (auto it = p.options.find("reparse"); it != p.options.end()) {
    tag = parse_integer<std::uint32_t>(it->second);
    if (!tag) return usage_error("TAG must be a number, not " + it->second);
    // In Windows, bit 0x20000000 marks a tag that stands for another name. The symbolic link tag
    // 0xA000000C has it and is refused; the cloud tag 0x9000001A does not.
    if (quib::platform::reparse::is_name_surrogate(*tag)) {
      return usage_error("links are made on the host, not by a tag");
    }
  }
  int code = kOk;
  auto pc = open_pc(p.positional[0], code);
  if (!pc) return code;
  const std::string& path = p.positional[1];
  // Attributes and tag are two separate writes: if the second fails, the first stays.
  if (bits) {
    if (auto set = pc->files().set_attributes(path, *bits); !set) return failure(path, set.error());
  }
  if (tag) {
    auto host = pc->files().host_path(path);
    if (!host) return failure(path, host.error());
    auto stored = quib::platform::emulated::store_reparse_tag(*host, *tag);
    if (!stored) return failure(path, stored.error());
  }
  auto stat = pc->files().stat(path, quib::platform::Follow::NoLinks);
  if (!stat) return failure(path, stat.error());
  // The two lines take 22 and 19 characters, 42 bytes with the closing null. A longer format needs
  // a larger buffer, or snprintf cuts the text.
  char line[64];
  std::snprintf(line, sizeof line, "attributes 0x%08X\nreparse 0x%08X\n", stat->attributes,
                stat->reparse_tag);
  std::cout << line;
  return kOk;
}

int cmd_times(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"accessed", "modified", "created"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 2) return usage_error("times needs DIR and WINPATH");
  using quib::platform::FileTime;
  std::optional<FileTime> accessed;
  std::optional<FileTime> modified;
  std::optional<FileTime> created;
  // Pairs each option with the variable it fills. All the times are parsed before the PC is
  // opened, so a wrong one leaves the file unchanged.
  for (auto [name, place] : {std::pair{"accessed", &accessed}, std::pair{"modified", &modified},
                             std::pair{"created", &created}}) {
    auto it = p.options.find(name);
    if (it == p.options.end()) continue;
    auto at = quib::parse_rfc3339(it->second);
    if (!at) return usage_error("TIME must be an RFC 3339 time, not " + it->second);
    *place = std::chrono::time_point_cast<quib::platform::FileDuration>(*at);
  }
  int code = kOk;
  auto pc = open_pc(p.positional[0], code);
  if (!pc) return code;
  const std::string& path = p.positional[1];
  if (accessed || modified || created) {
    // The order here is created, accessed, modified, unlike the declarations above. All three have
    // the same type, so a swap would compile and set the wrong times. An empty one stands for an
    // option not given.
    auto set = pc->files().set_times(path, created, accessed, modified);
    if (!set) return failure(path, set.error());
  }
  auto stat = pc->files().stat(path, quib::platform::Follow::NoLinks);
  if (!stat) return failure(path, stat.error());
  auto text = [](FileTime t) {
    return quib::format_rfc3339_utc(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  };
  std::cout << "accessed " << text(stat->accessed) << "\nmodified " << text(stat->modified)
            << "\ncreated " << text(stat->created) << "\n";
  return kOk;
}

int cmd_media_date(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"taken", "encoded"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 2) return usage_error("media-date needs DIR and WINPATH");
  using quib::platform::MediaDateKey;
  using quib::platform::WindowsTicks;
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  struct Change {
    MediaDateKey key;
    std::optional<WindowsTicks> ticks;
  };
  // Changes are collected before any is written, so a wrong --encoded is found before --taken
  // takes effect. A change without ticks removes the date.
  std::vector<Change> changes;
  for (auto [name, key] : {std::pair{"taken", MediaDateKey::DateTaken},
                           std::pair{"encoded", MediaDateKey::DateEncoded}}) {
    auto it = p.options.find(name);
    if (it == p.options.end()) continue;
    if (it->second == "none") {
      changes.push_back({key, std::nullopt});
      continue;
    }
    auto at = quib::parse_rfc3339(it->second);
    if (!at) return usage_error("TIME must be an RFC 3339 time or none, not " + it->second);
    // Windows counts steps of 100 ns from 1601, Unix time starts 11,644,473,600 seconds later. One
    // second after the Unix epoch is 10,000,000 ticks plus 116,444,736,000,000,000, giving
    // 116,444,736,010,000,000.
    const auto ticks = std::chrono::time_point_cast<quib::platform::FileDuration>(*at)
                           .time_since_epoch()
                           .count() +
                       quib::platform::kWindowsToUnixSeconds * kTicksPerSecond;
    // An earlier time comes out negative, which the count cannot express; the first moment of 1601
    // gives 0 and passes.
    if (ticks < 0) return usage_error("TIME must be after 1601: " + it->second);
    changes.push_back({key, static_cast<WindowsTicks>(ticks)});
  }
  int code = kOk;
  auto pc = open_pc(p.positional[0], code);
  if (!pc) return code;
  const std::string& path = p.positional[1];
  for (const Change& change : changes) {
    auto set = pc->shell().set_media_date(path, change.key, change.ticks);
    if (!set) return failure(path, set.error());
  }
  auto dates = pc->shell().media_dates(path);
  if (!dates) return failure(path, dates.error());
  for (auto [label, value] : {std::pair{"taken", dates->date_taken},
                              std::pair{"encoded", dates->date_encoded}}) {
    std::string text = "none";
    if (value) {
      // Undoes the shift made on input: the distance from 1601 to 1970 is taken off before the
      // value becomes a system clock time. It stays signed, since dates before 1970 fall below
      // zero here.
      const auto since_unix = static_cast<std::int64_t>(*value) -
                              quib::platform::kWindowsToUnixSeconds * kTicksPerSecond;
      text = quib::format_rfc3339_utc(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              quib::platform::FileDuration(since_unix))));
    }
    std::cout << label << " " << text << "\n";
  }
  return kOk;
}

}  // namespace quib_pc
