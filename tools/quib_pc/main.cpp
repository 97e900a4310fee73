// quib-pc: the developer tool that creates and edits emulated PCs (drives, registry values,
// queued failures, files held open, …) for tests, benchmarks and people.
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

namespace {

namespace fs = std::filesystem;
using quib::OsError;
using quib::platform::DriveType;
using quib::platform::Hive;
using quib::platform::RegType;
using quib::platform::RegValue;
using quib::platform::RegView;
using quib::platform::emulated::DriveConfig;
using quib::platform::emulated::EmulatedPlatform;
using quib::platform::emulated::PcConfig;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

constexpr std::string_view kUsage =
    R"(usage: quib-pc COMMAND DIR ARGS...

  new DIR                     create a minimal PC (drive C: with a user profile)
  demo DIR                    create the demo home PC (C:, D:, unplugged removable E:)

  drive DIR list              print the drives
  drive DIR add LETTER [OPTIONS]
                              add a drive (default: fixed, NTFS, no label, 64G total and
                              free) and create its folder
  drive DIR set LETTER [OPTIONS] [--present 0|1] [--fail-space 0|1] [--fail-volume 0|1]
                              change a drive; --present 0 unplugs it, 1 plugs it in (an
                              unplugged drive plugged in logs event 1006 of
                              Microsoft-Windows-Partition/Diagnostic, which starts the tasks
                              subscribed to it)
  drive DIR remove LETTER     remove the drive from pc.json (its folder and files are kept)
      OPTIONS: --kind fixed|removable|network|other|cdrom|ramdisk  --label TEXT  --fs NAME
               --serial HEX  --total SIZE  --free SIZE  --read-only 0|1
      SIZE is a number of bytes, or a number followed by K, M, G or T (powers of 1024)

  elevation DIR accept|refuse   how requests to run elevated are answered

  hold DIR WINPATH            hold the file open (as another program would) until killed;
                              prints "holding WINPATH" once the file is held
  path DIR WINPATH            print the host path of a Windows path
  file DIR big WINPATH SIZE   write a file of SIZE bytes (a number, or one followed by K, M, G or
                              T) that takes no room on the host (sparse, all zeros), creating its
                              folders; an existing file is replaced
  attr DIR WINPATH [--set ATTRS] [--reparse TAG]
                              print the item's attribute bits and reparse tag (hex); --set
                              stores attribute bits (hex or decimal: 0x2 hidden, 0x1000 offline,
                              0x400000 recall on data access, ...), --reparse a tag that is no
                              link (0x9000001A: a cloud file; downloaded unless offline or recall
                              bits are set too)
  times DIR WINPATH [--accessed TIME] [--modified TIME] [--created TIME]
                              print the last access, last write and creation times (RFC 3339,
                              UTC), or set them (RFC 3339 with Z or an offset)
  version DIR WINPATH [JSON]   print the file's version resource, or give it one: JSON is
                              {"translation": "0C0A04B0", "strings": {"0C0A04B0":
                              {"ProductName": "…", "FileDescription": "…"}}} ("" removes it)
  media-date DIR WINPATH [--taken TIME|none] [--encoded TIME|none]
                              print the shell property store's DateTaken and DateEncoded
                              (RFC 3339, UTC, or "none"), or set them (none removes one)

  reg DIR set HIVE\KEY NAME TYPE DATA [--wow32]
                              TYPE: sz, expand_sz, dword, qword, multi_sz (strings separated
                              by \0), binary (hex digits); NAME "" is the default value
  reg DIR get HIVE\KEY [NAME] [--wow32]
                              print one value's data, or every value of the key as
                              NAME<tab>TYPE<tab>DATA lines
  reg DIR keys HIVE\KEY [--wow32]      print the names of the subkeys
  reg DIR delete HIVE\KEY [NAME] [--wow32]
                              delete one value, or the key with everything below it
      HIVE: HKLM, HKCU, HKU, HKCR or their long names (HKEY_LOCAL_MACHINE, ...);
      --wow32 uses the 32-bit view of HKLM\SOFTWARE

  log DIR [FILE]              print the log files (log/*.jsonl), or one of them
  fail DIR OPERATION COUNT [CODE]
                              make the next COUNT calls of OPERATION (MoveFileEx, DeleteFile,
                              ...) fail with Windows error CODE (default 5) in the processes
                              that open the PC from now on; COUNT 0 cancels
  env DIR NAME [VALUE]        set an environment variable of the PC, or remove it
  tool DIR PROGRAM EXITCODE [--stdout TEXT] [--stderr TEXT] [--free-after LETTER=SIZE]
       [--effects JSON] [--keeps-running] [--no-process] [--args ARG...]
                              answer runs, elevated starts and shell opens of PROGRAM (a
                              Windows path) whose arguments match ARG... ("*" inside an
                              argument, a final "**" for any more); EXITCODE may be negative
                              (-1 is 0xFFFFFFFF); --free-after gives drive LETTER that many
                              free bytes each time the rule answers; --effects is what the tool
                              does each time, a JSON array of {"setValue": KEY, "name": N,
                              "type": "REG_SZ"|"REG_EXPAND_SZ"|"REG_DWORD", "data": TEXT},
                              {"deleteValue": KEY, "name": N}, {"deleteKey": KEY},
                              {"writeFile": WINPATH, "text": TEXT}, {"makeFolder": WINPATH},
                              {"remove": WINPATH}, with {1}, {2}, ... for what each "*"
                              matched (KEY: HKLM\... or HKCU\...); --keeps-running: the tool
                              never ends by itself (a run's time limit ends it); --no-process:
                              a shell open gets no process handle (exit code 0 at once)
  store DIR add NAME [--display-name TEXT] [--path WINPATH] [--signature KIND]
                              add (or replace) a Store package NAME, family
                              NAME_8wekyb3d8bbwe; KIND: Store (default), Developer,
                              Enterprise, System, None
  store DIR remove NAME       remove the Store package NAME
  store DIR fail HRESULT      make the Store listing fail with HRESULT (hex or decimal); 0 cancels
  disk DIR add NUMBER NAME [DISK OPTIONS]
                              add (or replace) physical disk NUMBER (default: SSD, Healthy,
                              OK, no serial number, no letters, every reliability counter
                              unknown, no failure predicted)
  disk DIR set NUMBER [--name TEXT] [DISK OPTIONS]
                              change physical disk NUMBER
  disk DIR remove NUMBER      remove physical disk NUMBER
      DISK OPTIONS: --serial TEXT (its serial number)  --media TEXT  --health TEXT
               --operational TEXT[,TEXT...]  --pnp-id TEXT
               --letters L[,L...] (the letters of its partitions)  --temperature N|none
               --wear N|none  --read-errors N|none  --power-on-hours N|none (N a number;
               none: Windows does not report it)  --predict-failure 0|1 (Windows predicts
               that it fails); the week's disk events are the "events" of state/disks.json
  lnk DIR WINPATH TARGET [--arguments TEXT] [--icon TEXT]
                              write a shortcut file (as the shortcut listing reads it) whose
                              target is TARGET, creating its folders
  proc DIR add PID IMAGE [--path WINPATH]
                              a running process in the process snapshot (state/processes.json);
                              without --path it cannot be opened (no image path)
  proc DIR remove PID         the process ends
  search-scope DIR list       print the Windows Search crawl scope's saved rules as
                              URL<tab>include|exclude lines
  search-scope DIR add URL [--exclude]
                              save a scope rule for URL (file:///D:\Fotos\): the index covers
                              it and everything below, or leaves it out with --exclude
  search-scope DIR fail CALL HRESULT [MESSAGE]
                              make CALL (CoCreateInstance, GetCatalog, GetCrawlScopeManager,
                              IncludedInCrawlScope, AddUserScopeRule, SaveAll) fail with HRESULT
                              (hex or decimal) and MESSAGE; HRESULT 0 cancels
  icon DIR WINPATH --size WxH (--color RRGGBBAA | --mono) [--index N]
                              gives an executable or a shortcut an icon at index N (default 0,
                              negative for a resource id) for ExtractIconExW and SHGetFileInfoW:
                              one colour (red, green, blue, alpha in hex), or a monochrome icon
                              with no colour bitmap
  task DIR list               print the scheduled tasks as NAME<tab>enabled|disabled
                              [<tab>protected] lines
  task DIR show NAME          print the task's XML definition
  task DIR add NAME FILE      register (or replace) the task with the XML definition in FILE
                              (a host file; "-" reads standard input)
  task DIR remove NAME        delete the task
  task DIR protect NAME       only a process with administrator rights may open the task
  task DIR run NAME           start the task now, as "schtasks /Run" does: its action runs
                              detached as its account (the system account with administrator
                              rights and the system profile); prints the process id
  task DIR logon              the user logs on: start every enabled task with a logon trigger
                              (their delay is not waited for); prints the names started
  notices DIR                 print the notifications shown, one JSON line each ({at, aumid,
                              xml})
  tls DIR trust FILE          trust the PEM certificates of FILE as extra roots for HTTPS on
                              this PC (as a test server's own certificate); the host's roots
                              stay trusted
  cred DIR set TARGET         store standard input (any bytes, at most 2560) as the generic
                              credential TARGET ("Quib/cuenta"), replacing one of that target
  cred DIR rm TARGET          delete the credential TARGET (none is no error)
  cred DIR list               one line per credential: its target, a tab and the size of its
                              secret in bytes (never the secret)
  help                        print this text
)";

// ---------------------------------------------------------------------------------------------
// Output

int usage_error(std::string_view message) {
  std::cerr << "quib-pc: " << message << "\n\n" << kUsage;
  return kBadUsage;
}

int failure(std::string_view message) {
  std::cerr << "quib-pc: " << message << "\n";
  return kFailed;
}

int failure(std::string_view step, const OsError& error) {
  return failure(std::string(step) + ": " + error.text());
}

// ---------------------------------------------------------------------------------------------
// Arguments

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Positional arguments, and "--name value" options among those in `allowed`.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::vector<std::string> rest;  // everything after --args
  std::string error;
};

// `flags` take no value; `--args` (when allowed) takes every argument after it.
Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
             const std::vector<std::string>& flags = {}) {
  Parsed p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      p.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      p.options[name] = "1";
    } else if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      p.error = "unknown option " + a;
      return p;
    } else if (name == "args") {
      p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      p.options[name] = "";
      return p;
    } else if (i + 1 >= args.size()) {
      p.error = "option " + a + " needs a value";
      return p;
    } else if (p.options.contains(name)) {
      p.error = "option " + a + " given twice";
      return p;
    } else {
      p.options[name] = args[++i];
    }
  }
  return p;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Decimal, or hexadecimal after "0x".
template <class T>
std::optional<T> parse_integer(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) return parse_number<T>(text.substr(2), 16);
  return parse_number<T>(text);
}

// An exit code as Windows keeps it: a number from 0 to 0xFFFFFFFF (decimal or "0x" hex), or a
// negative decimal down to -2^31, stored in two's complement (-1 is 0xFFFFFFFF).
std::optional<std::uint32_t> parse_exit_code(std::string_view text) {
  if (!text.starts_with("-")) return parse_integer<std::uint32_t>(text);
  auto value = parse_number<std::int32_t>(text);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        factor = 1ULL << 10;
        break;
      case 'M':
      case 'm':
        factor = 1ULL << 20;
        break;
      case 'G':
      case 'g':
        factor = 1ULL << 30;
        break;
      case 'T':
      case 't':
        factor = 1ULL << 40;
        break;
      default:
        break;
    }
    if (factor != 1) text.remove_suffix(1);
  }
  auto n = parse_number<std::uint64_t>(text);
  if (!n || *n > UINT64_MAX / factor) return std::nullopt;
  return *n * factor;
}

std::optional<std::uint32_t> parse_serial(std::string_view text) {
  std::string digits;
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() > 8) return std::nullopt;
  return parse_number<std::uint32_t>(digits, 16);
}

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

// "D", "d", "D:" or "D:\".
std::optional<char> parse_letter(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  if (text.size() >= 2 && text[1] != ':') return std::nullopt;
  if (text.size() == 3 && text[2] != '\\') return std::nullopt;
  return c;
}

struct KindName {
  std::string_view name;
  DriveType type;
};
constexpr KindName kKinds[] = {
    {"fixed", DriveType::Fixed},      {"removable", DriveType::Removable},
    {"network", DriveType::Remote},   {"other", DriveType::Unknown},
    {"cdrom", DriveType::CdRom},      {"ramdisk", DriveType::RamDisk},
    {"noroot", DriveType::NoRootDir},
};

std::optional<DriveType> parse_kind(std::string_view text) {
  std::string l = lower(text);
  if (l == "remote") return DriveType::Remote;
  if (l == "unknown") return DriveType::Unknown;
  for (const auto& k : kKinds) {
    if (k.name == l) return k.type;
  }
  return std::nullopt;
}

std::string_view kind_name(DriveType type) {
  for (const auto& k : kKinds) {
    if (k.type == type) return k.name;
  }
  return "other";
}

// ---------------------------------------------------------------------------------------------
// pc.json

// Loads pc.json, lets `change` edit it (returning an error text or nothing) and saves it.
template <class F>
int edit_config(const fs::path& dir, F&& change) {
  auto config = quib::platform::emulated::load_pc_config(dir);
  if (!config) return failure("cannot read " + (dir / "pc.json").string(), config.error());
  if (auto error = change(*config)) return failure(*error);
  auto saved = quib::platform::emulated::save_pc_config(dir, *config);
  if (!saved) return failure("cannot write " + (dir / "pc.json").string(), saved.error());
  return kOk;
}

// Opens the PC for this tool's own use, leaving the failures queued for later processes. The
// tool edits the PC as its maker (Windows, an installer) would: what it writes is not checked
// against the rights of an unelevated user.
std::unique_ptr<EmulatedPlatform> open_pc(const fs::path& dir, int& code) {
  auto pc = EmulatedPlatform::open(dir, quib::platform::emulated::QueuedFailures::Leave);
  if (!pc) {
    code = failure("cannot open the PC " + dir.string(), pc.error());
    return nullptr;
  }
  (*pc)->set_rights_checked(false);
  return std::move(*pc);
}

// The event Windows logs when a disk is attached.
constexpr std::string_view kPartitionChannel = "Microsoft-Windows-Partition/Diagnostic";
constexpr std::uint32_t kDiskArrivedEvent = 1006;

// The program that starts of the PC's own executable run: the quib beside this tool (QUIB_BINARY
// names another one).
fs::path program_beside_this_tool() {
  if (const char* named = std::getenv("QUIB_BINARY"); named != nullptr && *named != '\0') {
    return named;
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "quib";
}

// ---------------------------------------------------------------------------------------------
// Commands

int cmd_create(const std::vector<std::string>& args, bool demo) {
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
      auto size = parse_size(value);
      if (!size) return bad();
      (name == "total" ? d.total_bytes : d.free_bytes) = *size;
    } else {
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

int cmd_drive_list(const fs::path& dir) {
  auto config = quib::platform::emulated::load_pc_config(dir);
  if (!config) return failure("cannot read " + (dir / "pc.json").string(), config.error());
  for (const DriveConfig& d : config->drives) {
    char serial[16];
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

int cmd_drive(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage_error("drive needs DIR and a subcommand");
  fs::path dir = args[0];
  const std::string& sub = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (sub == "list") {
    if (!rest.empty()) return usage_error("drive list takes no more arguments");
    return cmd_drive_list(dir);
  }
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
  DriveConfig scratch;
  if (auto error = apply_drive_options(scratch, p.options)) return usage_error(*error);

  if (sub == "add") {
    int code = edit_config(dir, [&](PcConfig& config) -> std::optional<std::string> {
      if (config.drive(*letter) != nullptr) return drive + " already exists";
      DriveConfig d;
      d.letter = *letter;
      d.serial = 0x51A70000U + static_cast<std::uint32_t>(*letter);
      d.total_bytes = d.free_bytes = 64ULL << 30;
      (void)apply_drive_options(d, p.options);  // checked above
      if (auto error = check_space(d)) return error;
      config.drives.push_back(d);
      std::sort(config.drives.begin(), config.drives.end(),
                [](const DriveConfig& a, const DriveConfig& b) { return a.letter < b.letter; });
      return std::nullopt;
    });
    if (code != kOk) return code;
    std::error_code ec;
    fs::create_directories(quib::platform::emulated::drive_host_root(dir, *letter), ec);
    if (ec) return failure("cannot create the folder of " + drive + ": " + ec.message());
    return kOk;
  }
  if (sub == "set") {
    bool plugged_in = false;
    int code = edit_config(dir, [&](PcConfig& config) -> std::optional<std::string> {
      DriveConfig* d = config.drive(*letter);
      if (d == nullptr) return "no drive " + drive;
      const bool was_present = d->present;
      (void)apply_drive_options(*d, p.options);  // checked above
      plugged_in = !was_present && d->present;
      return check_space(*d);
    });
    if (code != kOk || !plugged_in) return code;
    // Windows logs the arrival of a disk, and the tasks subscribed to it start.
    auto pc = open_pc(dir, code);
    if (!pc) return code;
    pc->set_program_binary(program_beside_this_tool());
    for (const std::string& task : pc->log_event(kPartitionChannel, kDiskArrivedEvent, drive)) {
      std::cout << "started " << task << "\n";
    }
    return kOk;
  }
  return edit_config(dir, [&](PcConfig& config) -> std::optional<std::string> {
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
  auto slash = path.find_last_of('\\');
  if (slash != std::string::npos && slash > 2) {
    auto made = quib::platform::emulated::create_host_folders(dir, path.substr(0, slash));
    if (!made) return failure("cannot create the folders of " + path, made.error());
  }
  namespace platform = quib::platform;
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
  auto held = quib::platform::emulated::hold_file(*host);
  if (!held) return failure("cannot hold " + args[1], held.error());
  std::cout << "holding " << args[1] << std::endl;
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
    if (args[2].empty()) {
      ::lremovexattr(host->c_str(), quib::platform::emulated::kVersionXattr);
    } else {
      auto json = nlohmann::json::parse(args[2], nullptr, false);
      if (!json.is_object()) return usage_error("JSON must be an object");
      if (args[2].size() > quib::platform::emulated::kMaxVersionResource) return usage_error("JSON is too long");
      auto stored = quib::platform::emulated::store_version_resource(*host, args[2]);
      if (!stored) return failure(path, stored.error());
    }
  }
  auto text = quib::platform::emulated::read_version_resource(*host);
  std::cout << (text ? *text : std::string("none")) << "\n";
  return kOk;
}

int cmd_attr(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"set", "reparse"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 2) return usage_error("attr needs DIR and WINPATH");
  std::optional<std::uint32_t> bits;
  std::optional<std::uint32_t> tag;
  if (auto it = p.options.find("set"); it != p.options.end()) {
    bits = parse_integer<std::uint32_t>(it->second);
    if (!bits) return usage_error("ATTRS must be a number, not " + it->second);
  }
  if (auto it = p.options.find("reparse"); it != p.options.end()) {
    tag = parse_integer<std::uint32_t>(it->second);
    if (!tag) return usage_error("TAG must be a number, not " + it->second);
    if (quib::platform::reparse::is_name_surrogate(*tag)) {
      return usage_error("links are made on the host, not by a tag");
    }
  }
  int code = kOk;
  auto pc = open_pc(p.positional[0], code);
  if (!pc) return code;
  const std::string& path = p.positional[1];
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
    const auto ticks = std::chrono::time_point_cast<quib::platform::FileDuration>(*at)
                           .time_since_epoch()
                           .count() +
                       quib::platform::kWindowsToUnixSeconds * kTicksPerSecond;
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

// ----- registry

std::optional<Hive> parse_hive(std::string_view text) {
  std::string h = lower(text);
  if (h == "hklm" || h == "hkey_local_machine") return Hive::LocalMachine;
  if (h == "hkcu" || h == "hkey_current_user") return Hive::CurrentUser;
  if (h == "hku" || h == "hkey_users") return Hive::Users;
  if (h == "hkcr" || h == "hkey_classes_root") return Hive::ClassesRoot;
  return std::nullopt;
}

struct KeyPath {
  Hive hive;
  std::string key;
};

std::optional<KeyPath> parse_key(std::string_view text) {
  auto slash = text.find('\\');
  auto hive = parse_hive(text.substr(0, slash));
  if (!hive) return std::nullopt;
  std::string key = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
  while (key.ends_with('\\')) key.pop_back();
  return KeyPath{*hive, key};
}

struct TypeName {
  std::string_view name;
  RegType type;
};
constexpr TypeName kTypes[] = {
    {"sz", RegType::Sz},       {"expand_sz", RegType::ExpandSz}, {"dword", RegType::Dword},
    {"qword", RegType::Qword}, {"multi_sz", RegType::MultiSz},   {"binary", RegType::Binary},
    {"none", RegType::None},
};

std::string_view type_name(RegType type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "none";
}

constexpr std::string_view kMultiSeparator = "\\0";

std::optional<RegValue> parse_reg_value(std::string_view type, std::string_view data) {
  std::string t = lower(type);
  if (t.starts_with("reg_")) t.erase(0, 4);
  RegValue v;
  if (t == "sz" || t == "expand_sz") {
    v.type = t == "sz" ? RegType::Sz : RegType::ExpandSz;
    v.text = data;
  } else if (t == "dword") {
    auto n = parse_integer<std::uint32_t>(data);
    if (!n) return std::nullopt;
    v = RegValue::dword(*n);
  } else if (t == "qword") {
    auto n = parse_integer<std::uint64_t>(data);
    if (!n) return std::nullopt;
    v.type = RegType::Qword;
    v.number = *n;
  } else if (t == "multi_sz") {
    v.type = RegType::MultiSz;
    if (!data.empty()) {
      for (std::size_t pos = 0;;) {
        auto next = data.find(kMultiSeparator, pos);
        v.strings.emplace_back(data.substr(pos, next - pos));
        if (next == std::string_view::npos) break;
        pos = next + kMultiSeparator.size();
      }
    }
  } else if (t == "binary") {
    v.type = RegType::Binary;
    std::string digits;
    for (char c : data) {
      if (c != ' ') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      auto byte = parse_number<unsigned>(std::string_view(digits).substr(i, 2), 16);
      if (!byte) return std::nullopt;
      v.bytes.push_back(static_cast<char>(*byte));
    }
  } else {
    return std::nullopt;
  }
  return v;
}

std::string format_reg_data(const RegValue& v) {
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return v.text;
    case RegType::Dword:
    case RegType::Qword:
      return std::to_string(v.number);
    case RegType::MultiSz: {
      std::string out;
      for (std::size_t i = 0; i < v.strings.size(); ++i) {
        if (i > 0) out += kMultiSeparator;
        out += v.strings[i];
      }
      return out;
    }
    case RegType::Binary: {
      std::string out;
      constexpr char kHex[] = "0123456789ABCDEF";
      for (char c : v.bytes) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
      return out;
    }
    case RegType::None:
      break;
  }
  return "";
}

int cmd_reg(const std::vector<std::string>& args) {
  if (args.size() < 3) return usage_error("reg needs DIR, a subcommand and HIVE\\KEY");
  Parsed p = parse(std::vector<std::string>(args.begin() + 2, args.end()), {}, {"wow32"});
  if (!p.error.empty()) return usage_error(p.error);
  const std::string& sub = args[1];
  const std::vector<std::string>& a = p.positional;
  RegView view = p.options.contains("wow32") ? RegView::Wow32 : RegView::Native;
  std::size_t min_args = sub == "set" ? 4 : 1;
  std::size_t max_args = sub == "set" ? 4 : sub == "keys" ? 1 : 2;
  if (sub != "set" && sub != "get" && sub != "keys" && sub != "delete") {
    return usage_error("unknown reg subcommand " + sub);
  }
  if (a.size() < min_args || a.size() > max_args) {
    return usage_error("wrong number of arguments for reg " + sub);
  }
  auto key = parse_key(a[0]);
  if (!key) return usage_error("unknown hive in " + a[0]);
  std::optional<RegValue> value;
  if (sub == "set") {
    value = parse_reg_value(a[2], a[3]);
    if (!value) return usage_error("invalid " + a[2] + " data: " + a[3]);
  }

  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  quib::platform::Registry& reg = pc->registry();
  if (sub == "set") {
    auto set = reg.set_value(key->hive, key->key, a[1], *value, view);
    if (!set) return failure("cannot set " + a[0] + " " + a[1], set.error());
    return kOk;
  }
  if (sub == "delete") {
    auto deleted = a.size() == 2 ? reg.delete_value(key->hive, key->key, a[1], view)
                                 : reg.delete_key(key->hive, key->key, view);
    if (!deleted) return failure("cannot delete " + a[0], deleted.error());
    return kOk;
  }
  if (sub == "keys") {
    auto names = reg.subkeys(key->hive, key->key, view);
    if (!names) return failure(a[0], names.error());
    for (const auto& n : *names) std::cout << n << "\n";
    return kOk;
  }
  if (a.size() == 2) {
    auto v = reg.value(key->hive, key->key, a[1], view);
    if (!v) return failure(a[0] + " " + a[1], v.error());
    std::cout << format_reg_data(*v) << "\n";
    return kOk;
  }
  auto values = reg.values(key->hive, key->key, view);
  if (!values) return failure(a[0], values.error());
  for (const auto& [name, v] : *values) {
    std::cout << name << "\t" << type_name(v.type) << "\t" << format_reg_data(v) << "\n";
  }
  return kOk;
}

// ----- logs, failures, environment, tools

bool print_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::cout << in.rdbuf();
  return true;
}

int cmd_log(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return usage_error("log needs DIR and at most one FILE");
  fs::path log_dir = fs::path(args[0]) / "log";
  if (args.size() == 2) {
    std::string name = args[1];
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
      return usage_error("FILE is a name in the log folder, such as tools.jsonl");
    }
    if (!name.ends_with(".jsonl")) name += ".jsonl";
    if (!print_file(log_dir / name)) return failure("no log file " + (log_dir / name).string());
    return kOk;
  }
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return failure("cannot list " + log_dir.string() + ": " + ec.message());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::cout << "==> " << f.filename().string() << " <==\n";
    if (!print_file(f)) return failure("cannot read " + f.string());
  }
  return kOk;
}

// Writes `text` to `file` through a temporary file renamed over it.
bool write_atomically(const fs::path& file, const std::string& text) {
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

int cmd_fail(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) {
    return usage_error("fail needs DIR, OPERATION, COUNT and optionally CODE");
  }
  auto count = parse_number<int>(args[2]);
  if (!count || *count < 0) return usage_error("COUNT must be a number, not " + args[2]);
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
  if (std::ifstream in(file); in) {
    failures = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!failures.is_object()) return failure(file.string() + " is not a JSON object");
  }
  if (*count == 0) {
    failures.erase(args[1]);
  } else {
    failures[args[1]] = {{"count", *count}, {"code", code}};
  }
  std::error_code ec;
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
    if (args.size() == 3) config.environment[args[1]] = args[2];
    return std::nullopt;
  });
}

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
  std::map<char, std::uint64_t> free_after;
  if (auto it = p.options.find("free-after"); it != p.options.end()) {
    const std::string& text = it->second;
    auto bytes = text.size() > 2 && text[1] == '=' ? parse_size(text.substr(2)) : std::nullopt;
    if (!bytes || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
      return usage_error("--free-after needs LETTER=SIZE, not " + text);
    }
    free_after[static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))] = *bytes;
  }
  return edit_config(p.positional[0], [&](PcConfig& config) -> std::optional<std::string> {
    quib::platform::emulated::ToolRule rule;
    rule.program = p.positional[1];
    rule.args = p.rest;
    rule.exit_code = *exit_code;
    rule.free_bytes_after = free_after;
    rule.effects = effects;
    rule.keeps_running = p.options.contains("keeps-running");
    rule.no_process = p.options.contains("no-process");
    if (auto it = p.options.find("stdout"); it != p.options.end()) rule.out = it->second;
    if (auto it = p.options.find("stderr"); it != p.options.end()) rule.err = it->second;
    config.tools.push_back(rule);
    return std::nullopt;
  });
}

int cmd_store(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"display-name", "path", "signature"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 3) return usage_error("store needs DIR, a subcommand and its value");
  const fs::path dir = p.positional[0];
  const std::string& sub = p.positional[1];
  const std::string& value = p.positional[2];
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  nlohmann::json doc = quib::platform::emulated::read_store_state(dir);
  if (!doc.contains("packages") || !doc["packages"].is_array()) doc["packages"] = nlohmann::json::array();
  auto& packages = doc["packages"];
  auto same_name = [&](const nlohmann::json& package) {
    return package.is_object() && package.value("Name", "") == value;
  };
  if (sub == "add" || sub == "remove") {
    auto kept = nlohmann::json::array();
    for (const auto& package : packages) {
      if (!same_name(package)) kept.push_back(package);
    }
    if (sub == "remove" && kept.size() == packages.size()) {
      return failure("no Store package " + value);
    }
    if (sub == "add") {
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
    if (*code == 0) {
      doc.erase("listingError");
    } else {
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
  for (const char* key : {"name", "serial", "media", "health"}) {
    if (auto it = p.options.find(key); it != p.options.end()) disk[key] = it->second;
  }
  if (auto it = p.options.find("pnp-id"); it != p.options.end()) disk["pnpId"] = it->second;
  if (auto it = p.options.find("operational"); it != p.options.end()) {
    disk["operational"] = comma_list(it->second);
  }
  if (auto it = p.options.find("letters"); it != p.options.end()) {
    nlohmann::json letters = nlohmann::json::array();
    for (const auto& given : comma_list(it->second)) {
      auto letter = parse_letter(given.get<std::string>());
      if (!letter) return "not a drive letter: " + given.get<std::string>();
      letters.push_back(std::string(1, *letter) + ":");
    }
    disk["letters"] = letters;
  }
  const std::pair<const char*, const char*> counters[] = {{"temperature", "temperature"},
                                                          {"wear", "wear"},
                                                          {"read-errors", "readErrors"},
                                                          {"power-on-hours", "powerOnHours"}};
  for (const auto& [option, key] : counters) {
    auto it = p.options.find(option);
    if (it == p.options.end()) continue;
    if (it->second == "none") {
      disk[key] = nullptr;
      continue;
    }
    double value = 0;
    const std::string& text = it->second;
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
  auto found = std::find_if(disks.begin(), disks.end(), [&](const nlohmann::json& disk) {
    auto it = disk.is_object() ? disk.find("number") : disk.end();
    return it != disk.end() && it->is_number_unsigned() && it->get<std::uint32_t>() == *number;
  });
  if (sub == "add") {
    if (p.positional.size() != 4) return usage_error("disk add needs DIR, NUMBER and NAME");
    nlohmann::json disk = quib::platform::emulated::default_disk(*number, p.positional[3]);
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
  if (std::ifstream in(file, std::ios::binary); in) {
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_array()) list = parsed;
  }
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
    if (kept.size() == list.size()) return failure("no process " + p.positional[2]);
  } else {
    return usage_error("unknown proc subcommand " + sub);
  }
  fs::create_directories(dir / "state");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kept.dump(2);
  return out ? kOk : failure("cannot write " + file.string());
}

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
  char tail = 0;
  if (size == p.options.end() ||
      std::sscanf(size->second.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 ||
      height == 0 || width > 1024 || height > 1024) {
    return usage_error("--size WxH is needed, each side 1 to 1024");
  }
  icon.pixels.width = width;
  icon.pixels.height = height;
  const bool mono = p.options.count("mono") != 0;
  auto color = p.options.find("color");
  if (mono == (color != p.options.end())) return usage_error("give --color or --mono");
  if (!mono) {
    unsigned rgba = 0;
    if (color->second.size() != 8 ||
        std::sscanf(color->second.c_str(), "%8x%c", &rgba, &tail) != 1) {
      return usage_error("--color needs RRGGBBAA, not " + color->second);
    }
    icon.pixels.has_color = true;
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(rgba >> 8),
                                  static_cast<std::uint8_t>(rgba >> 16),
                                  static_cast<std::uint8_t>(rgba >> 24),
                                  static_cast<std::uint8_t>(rgba)};
    for (unsigned i = 0; i < width * height; ++i) icon.pixels.bgra.insert(icon.pixels.bgra.end(), bgra, bgra + 4);
  }
  int code = kOk;
  auto pc = open_pc(p.positional[0], code);
  if (!pc) return code;
  auto host = pc->files().host_path(p.positional[1]);
  if (!host) return failure(p.positional[1], host.error());
  if (auto attached = quib::platform::emulated::attach_icon(p.positional[0], *host, icon); !attached) {
    return failure(p.positional[1], attached.error());
  }
  return kOk;
}

int cmd_lnk(const std::vector<std::string>& args) {
  Parsed p = parse(args, {"arguments", "icon"});
  if (!p.error.empty()) return usage_error(p.error);
  if (p.positional.size() != 3) return usage_error("lnk needs DIR, WINPATH and TARGET");
  const fs::path dir = p.positional[0];
  const std::string& path = p.positional[1];
  int code = kOk;
  auto pc = open_pc(dir, code);
  if (!pc) return code;
  auto slash = path.find_last_of('\\');
  if (slash != std::string::npos && slash > 2) {
    auto made = quib::platform::emulated::create_host_folders(dir, path.substr(0, slash));
    if (!made) return failure("cannot create the folders of " + path, made.error());
  }
  auto host = pc->files().host_path(path);
  if (!host) return failure(path, host.error());
  auto option = [&](const char* name) {
    auto it = p.options.find(name);
    return it == p.options.end() ? std::string() : it->second;
  };
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  out << quib::platform::emulated::link_file_text(p.positional[2], option("arguments"),
                                                   option("icon"));
  return out.flush() ? kOk : failure("cannot write " + *host);
}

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
      if (!rule.is_object()) continue;
      std::cout << rule.value("url", "") << '\t' << (rule.value("include", true) ? "include" : "exclude")
                << '\n';
    }
    return kOk;
  }
  if (sub == "add") {
    if (p.positional.size() != 3) return usage_error("search-scope add needs DIR and URL");
    const std::string& url = p.positional[2];
    auto kept = nlohmann::json::array();
    for (const auto& rule : rules) {
      if (!(rule.is_object() && rule.value("url", "") == url)) kept.push_back(rule);
    }
    kept.push_back(emulated::search_scope_rule(url, !p.options.contains("exclude"), false, 1));
    rules = kept;
  } else if (sub == "fail") {
    if (p.positional.size() != 4 && p.positional.size() != 5) {
      return usage_error("search-scope fail needs DIR, CALL, HRESULT and an optional MESSAGE");
    }
    const std::string& call = p.positional[2];
    auto code = parse_exit_code(p.positional[3]);
    if (!code) return usage_error("HRESULT must be a number, not " + p.positional[3]);
    if (!doc.contains("failures") || !doc["failures"].is_object()) doc["failures"] = nlohmann::json::object();
    if (*code == 0) {
      doc["failures"].erase(call);
    } else {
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

// ----- scheduled tasks and notifications

std::optional<std::string> read_host_text(const std::string& file) {
  std::stringstream text;
  if (file == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  text << in.rdbuf();
  return text.str();
}

int cmd_task(const std::vector<std::string>& args) {
  namespace emulated = quib::platform::emulated;
  if (args.size() < 2) return usage_error("task needs DIR and a subcommand");
  fs::path dir = args[0];
  const std::string& sub = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  const std::size_t wanted = sub == "list" || sub == "logon" ? 0 : sub == "add" ? 2 : 1;
  if (sub != "list" && sub != "show" && sub != "add" && sub != "remove" && sub != "protect" &&
      sub != "run" && sub != "logon") {
    return usage_error("unknown task subcommand " + sub);
  }
  if (rest.size() != wanted) return usage_error("wrong number of arguments for task " + sub);
  int code = kOk;
  auto pc = open_pc(dir, code);
  if (!pc) return code;
  pc->set_program_binary(program_beside_this_tool());
  if (sub == "list") {
    for (const auto& [name, task] : emulated::read_task_store(dir)) {
      const bool disabled = task.xml.find("<Enabled>false</Enabled>") != std::string::npos &&
                            task.xml.find("<Settings>") != std::string::npos;
      std::cout << name << "\t" << (disabled ? "disabled" : "enabled")
                << (task.protected_task ? "\tprotected" : "") << "\n";
    }
    return kOk;
  }
  if (sub == "logon") {
    for (const std::string& name : pc->log_on_user()) std::cout << "started " << name << "\n";
    return kOk;
  }
  const std::string& name = rest[0];
  if (sub == "show") {
    for (const auto& [stored, task] : emulated::read_task_store(dir)) {
      if (lower(stored) == lower(name)) {
        std::cout << task.xml << "\n";
        return kOk;
      }
    }
    return failure("no task " + name);
  }
  if (sub == "add") {
    auto xml = read_host_text(rest[1]);
    if (!xml) return failure("cannot read " + rest[1]);
    if (!emulated::is_task_definition(*xml)) return failure("not a task definition: " + rest[1]);
    emulated::set_scheduled_task(dir, name, *xml);
    return kOk;
  }
  if (sub == "remove") {
    bool found = false;
    for (const auto& [stored, task] : emulated::read_task_store(dir)) {
      found = found || lower(stored) == lower(name);
    }
    if (!found) return failure("no task " + name);
    emulated::set_scheduled_task(dir, name, std::nullopt);
    return kOk;
  }
  if (sub == "protect") {
    if (!emulated::protect_scheduled_task(dir, name)) return failure("no task " + name);
    return kOk;
  }
  auto started = pc->start_task(name);
  if (!started) return failure("cannot start " + name, started.error());
  std::cout << *started << "\n";
  return kOk;
}

int cmd_notices(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("notices needs DIR");
  print_file(fs::path(args[0]) / "log" / "notifications.jsonl");
  return kOk;
}

int cmd_tls(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "trust") return usage_error("tls needs DIR, trust and FILE");
  const fs::path dir = args[0];
  if (!fs::exists(dir / "pc.json")) return failure("no PC in " + dir.string());
  std::ifstream in(args[2], std::ios::binary);
  if (!in) return failure("cannot read " + args[2]);
  constexpr std::size_t kMaxPem = 1'048'576;
  std::string pem(kMaxPem + 1, '\0');
  in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
  pem.resize(static_cast<std::size_t>(in.gcount()));
  if (pem.size() > kMaxPem || pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return failure(args[2] + " holds no PEM certificate");
  }
  if (!pem.ends_with('\n')) pem.push_back('\n');
  fs::create_directories(dir / "state");
  std::ofstream out(dir / "state" / std::string(quib::platform::emulated::kTrustedRootsFile),
                    std::ios::binary | std::ios::app);
  out << pem;
  return out.flush() ? kOk : failure("cannot write the trusted roots of " + dir.string());
}

int cmd_cred(const std::vector<std::string>& args) {
  const bool listing = args.size() == 2 && args[1] == "list";
  if (!listing && (args.size() != 3 || (args[1] != "set" && args[1] != "rm"))) {
    return usage_error("cred needs DIR and list, or DIR, set or rm, and TARGET");
  }
  int code = kOk;
  auto pc = open_pc(args[0], code);
  if (!pc) return code;
  if (listing) {
    auto entries = pc->credentials().list();
    if (!entries) return failure("cred list", entries.error());
    for (const auto& entry : *entries) std::printf("%s\t%zu\n", entry.target.c_str(), entry.blob_bytes);
    return kOk;
  }
  if (args[1] == "rm") {
    auto removed = pc->credentials().remove(args[2]);
    if (!removed && removed.error().code != quib::platform::kCredentialNotFound) {
      return failure("cred rm", removed.error());
    }
    return kOk;
  }
  std::string blob;
  char buffer[4096];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    blob.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    if (blob.size() > quib::platform::kMaxCredentialBlob) break;
  }
  auto written = pc->credentials().write(args[2], blob);
  if (!written) return failure("cred set", written.error());
  return kOk;
}

int run(const std::vector<std::string>& argv) {
  if (argv.empty()) return usage_error("no command");
  const std::string& command = argv[0];
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << kUsage;
    return kOk;
  }
  if (command == "new") return cmd_create(args, false);
  if (command == "demo") return cmd_create(args, true);
  if (command == "drive") return cmd_drive(args);
  if (command == "elevation") return cmd_elevation(args);
  if (command == "hold") return cmd_hold(args);
  if (command == "path") return cmd_path(args);
  if (command == "file") return cmd_file(args);
  if (command == "attr") return cmd_attr(args);
  if (command == "times") return cmd_times(args);
  if (command == "media-date") return cmd_media_date(args);
  if (command == "version") return cmd_version(args);
  if (command == "reg") return cmd_reg(args);
  if (command == "log") return cmd_log(args);
  if (command == "fail") return cmd_fail(args);
  if (command == "env") return cmd_env(args);
  if (command == "tool") return cmd_tool(args);
  if (command == "store") return cmd_store(args);
  if (command == "proc") return cmd_proc(args);
  if (command == "disk") return cmd_disk(args);
  if (command == "icon") return cmd_icon(args);
  if (command == "lnk") return cmd_lnk(args);
  if (command == "search-scope") return cmd_search_scope(args);
  if (command == "task") return cmd_task(args);
  if (command == "notices") return cmd_notices(args);
  if (command == "tls") return cmd_tls(args);
  if (command == "cred") return cmd_cred(args);
  return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "quib-pc: " << e.what() << "\n";
    return kFailed;
  }
}
