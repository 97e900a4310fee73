// quib-pc's shared pieces (tool.h).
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
// Output

int usage_error(std::string_view message) {
  // Messages go to standard error, which keeps standard output for a command's results. The code
  // is returned so that callers can report and leave in one statement.
  std::cerr << "quib-pc: " << message << "\n\n" << kUsage;
  return kBadUsage;
}

int failure(std::string_view message) {
  std::cerr << "quib-pc: " << message << "\n";
  return kFailed;
}

int failure(std::string_view step, const OsError& error) {
  // Builds "step: error text" and hands it to the overload above, so both forms share one prefix
  // and one exit code.
  return failure(std::string(step) + ": " + error.text());
}

// ---------------------------------------------------------------------------------------------
// Arguments

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale. The bytes of multi-byte UTF-8 characters lie
    // outside that range and pass through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `flags` take no value; `--args` (when allowed) takes every argument after it.
Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
             const std::vector<std::string>& flags) {
  // Parsing stops at the first mistake and returns what was gathered so far, so a caller must look
  // at `error` before using the other fields.
  Parsed p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A single dash does not make an option: "-1" and "-" are positional.
    if (!a.starts_with("--")) {
      p.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    // Flags are looked up first, so a name in both lists takes no value. Repeating a flag is
    // harmless, unlike repeating an option with a value.
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      p.options[name] = "1";
    } else if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      p.error = "unknown option " + a;
      return p;
    } else if (name == "args") {
      p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      // The empty entry records that --args was given even when nothing follows it and `rest` is
      // empty.
      p.options[name] = "";
      return p;
    } else if (i + 1 >= args.size()) {
      p.error = "option " + a + " needs a value";
      return p;
    } else if (p.options.contains(name)) {
      p.error = "option " + a + " given twice";
      return p;
    } else {
      // Steps over the value so that the loop does not read it as an argument of its own. The
      // value is taken as it stands, even if it begins with "--".
      p.options[name] = args[++i];
    }
  }
  return p;
}

// An exit code as Windows keeps it: a number from 0 to 0xFFFFFFFF (decimal or "0x" hex), or a
// negative decimal down to -2^31, stored in two's complement (-1 is 0xFFFFFFFF).
std::optional<std::uint32_t> parse_exit_code(std::string_view text) {
  // The sign picks the type, because from_chars accepts no minus for an unsigned number. "-5" is
  // read as a signed -5 and becomes 0xFFFFFFFB; "-0x5" is refused, since the negative form is
  // decimal only.
  if (!text.starts_with("-")) return parse_integer<std::uint32_t>(text);
  auto value = parse_number<std::int32_t>(text);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// A plain number counts bytes, and a suffix multiplies by a power of 1024: "4K" gives 4096. A
// suffix alone leaves no digits and yields nullopt.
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
  // Dividing the maximum tests for overflow before the multiplication can wrap. With T the largest
  // number allowed is 16777215; "16777216T" would be 2^64 and wrap to 0, so it is refused.
  if (!n || *n > UINT64_MAX / factor) return std::nullopt;
  return *n * factor;
}

// The digits are hexadecimal with or without "0x", and dashes are dropped wherever they stand:
// "1A2B-3C4D" gives 0x1A2B3C4D.
std::optional<std::uint32_t> parse_serial(std::string_view text) {
  std::string digits;
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  // Eight hexadecimal digits fill 32 bits. Leading zeros count too, so nine digits are refused
  // whatever their value.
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
  // Each position is tested only when the text is long enough to have it, so "D" passes here while
  // "DX" and "D:/" are refused.
  if (text.size() >= 2 && text[1] != ':') return std::nullopt;
  if (text.size() == 3 && text[2] != '\\') return std::nullopt;
  return c;
}

struct KindName {
  std::string_view name;
  DriveType type;
};
// Read in both directions: parse_kind looks up by name and kind_name by type. The names must stay
// in lower case, because parse_kind compares them with lowered text.
constexpr KindName kKinds[] = {
    {"fixed", DriveType::Fixed},      {"removable", DriveType::Removable},
    {"network", DriveType::Remote},   {"other", DriveType::Unknown},
    {"cdrom", DriveType::CdRom},      {"ramdisk", DriveType::RamDisk},
    {"noroot", DriveType::NoRootDir},
};

std::optional<DriveType> parse_kind(std::string_view text) {
  std::string l = lower(text);
  // These two words are accepted on input only; kind_name writes the same types as "network" and
  // "other".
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

// Opens the PC for this tool's own use, leaving the failures queued for later processes. The
// tool edits the PC as its maker (Windows, an installer) would: what it writes is not checked
// against the rights of an unelevated user.
std::unique_ptr<EmulatedPlatform> open_pc(const fs::path& dir, int& code) {
  auto pc = EmulatedPlatform::open(dir, quib::platform::emulated::QueuedFailures::Leave);
  if (!pc) {
    // `code` is written only on failure, so it means something only when the returned pointer is
    // null.
    code = failure("cannot open the PC " + dir.string(), pc.error());
    return nullptr;
  }
  (*pc)->set_rights_checked(false);
  return std::move(*pc);
}

int make_parent_folders(const fs::path& dir, const std::string& path) {
  auto slash = path.find_last_of('\\');
  // A last backslash at index 2 or less belongs to the drive's root, which needs no folder.
  // "C:\a.txt" stops here, while "C:\x\a.txt" has it at index 4 and creates "C:\x".
  if (slash == std::string::npos || slash <= 2) return kOk;
  auto made = quib::platform::emulated::create_host_folders(dir, path.substr(0, slash));
  if (!made) return failure("cannot create the folders of " + path, made.error());
  return kOk;
}

// The program that starts of the PC's own executable run: the quib beside this tool (QUIB_BINARY
// names another one).
fs::path program_beside_this_tool() {
  // An empty QUIB_BINARY counts as unset.
  if (const char* named = std::getenv("QUIB_BINARY"); named != nullptr && *named != '\0') {
    return named;
  }
  std::error_code ec;
  // The link names the running executable, so the result does not depend on the working directory
  // or PATH. With `ec` a failed read does not throw; it leaves `self` empty and the result is the
  // relative path "quib".
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "quib";
}

bool print_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::cout << in.rdbuf();
  return true;
}

}  // namespace quib_pc
