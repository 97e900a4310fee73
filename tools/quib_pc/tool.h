// quib-pc's shared pieces: its exit codes and messages, the reading of its arguments, and the
// opening and editing of a PC, used by the files of its subcommands.
#pragma once

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/core_error.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_config.h"

namespace quib_pc {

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

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadUsage = 2;

// The usage text that `help` prints and that follows every usage error.
extern const std::string_view kUsage;

// Output
int usage_error(std::string_view message);
int failure(std::string_view message);
int failure(std::string_view step, const OsError& error);

// Arguments
std::string lower(std::string_view text);
// Positional arguments, and "--name value" options among those in `allowed`.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::vector<std::string> rest;  // everything after --args
  std::string error;
};
// `flags` take no value; `--args` (when allowed) takes every argument after it.
Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
             const std::vector<std::string>& flags = {});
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

std::optional<std::uint32_t> parse_exit_code(std::string_view text);
std::optional<std::uint64_t> parse_size(std::string_view text);
std::optional<std::uint32_t> parse_serial(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);
std::optional<char> parse_letter(std::string_view text);
std::optional<DriveType> parse_kind(std::string_view text);
std::string_view kind_name(DriveType type);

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

std::unique_ptr<EmulatedPlatform> open_pc(const fs::path& dir, int& code);
// Makes the folders above the Windows path `path` on the PC in `dir`: kOk, or the failure's code.
int make_parent_folders(const fs::path& dir, const std::string& path);

// The event Windows logs when a disk is attached.
inline constexpr std::string_view kPartitionChannel = "Microsoft-Windows-Partition/Diagnostic";
inline constexpr std::uint32_t kDiskArrivedEvent = 1006;

fs::path program_beside_this_tool();
// Writes the host file to standard output; false when it cannot be read.
bool print_file(const fs::path& file);

// The subcommands, each with the arguments after its name.
int cmd_create(const std::vector<std::string>& args, bool demo);
int cmd_drive(const std::vector<std::string>& args);
int cmd_elevation(const std::vector<std::string>& args);
int cmd_path(const std::vector<std::string>& args);
int cmd_file(const std::vector<std::string>& args);
int cmd_hold(const std::vector<std::string>& args);
int cmd_version(const std::vector<std::string>& args);
int cmd_attr(const std::vector<std::string>& args);
int cmd_times(const std::vector<std::string>& args);
int cmd_media_date(const std::vector<std::string>& args);
int cmd_reg(const std::vector<std::string>& args);
int cmd_log(const std::vector<std::string>& args);
int cmd_fail(const std::vector<std::string>& args);
int cmd_env(const std::vector<std::string>& args);
int cmd_tool(const std::vector<std::string>& args);
int cmd_store(const std::vector<std::string>& args);
int cmd_disk(const std::vector<std::string>& args);
int cmd_proc(const std::vector<std::string>& args);
int cmd_icon(const std::vector<std::string>& args);
int cmd_lnk(const std::vector<std::string>& args);
int cmd_search_scope(const std::vector<std::string>& args);
int cmd_task(const std::vector<std::string>& args);
int cmd_notices(const std::vector<std::string>& args);
int cmd_tls(const std::vector<std::string>& args);
int cmd_cred(const std::vector<std::string>& args);

}  // namespace quib_pc
