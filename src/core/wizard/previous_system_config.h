// The settings file of the user's previous self-made system of scheduled scripts, config.txt in
// the folder "Sistema gestión almacenamiento" under the library root: read into one record so
// that the first-run wizard can propose the same values. Only read, never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::wizard {

inline constexpr std::string_view kOldConfigFileName = "config.txt";
// A longer config.txt is no settings file of that system: it is not read.
inline constexpr std::size_t kMaxOldConfigBytes = 1'048'576;

// Every setting is optional; a day count may be fractional or infinite, never negative; an
// integer is never 0.
struct PreviousSystemConfig {
  std::optional<double> screenshots_days;         // diascapturas
  std::optional<double> downloads_days;           // diasdescargas
  std::optional<double> recycle_bin_days;         // diaspapelera
  std::optional<std::uint64_t> big_program_gb;    // umbralprogramagrandegb
  std::optional<std::uint64_t> big_installer_mb;  // umbralinstaladormb
  std::optional<std::uint64_t> low_space_gb;      // avisoespaciocgb
  std::optional<std::uint64_t> copy_every_hours;  // copiacadahoras
  std::optional<std::uint64_t> copy_keep_days;    // copiaconservareliminadosdias
  // copiaexcluir: trimmed, non-blank entries; nothing when the key never appeared.
  std::optional<std::vector<std::string>> copy_excluded;
  // puenteiphone: whether the key appeared, and its path (nothing for an empty value), with
  // %VARIABLE% references expanded.
  bool bridge_given = false;
  std::optional<std::string> bridge;
  bool operator==(const PreviousSystemConfig&) const = default;
};

// The record of any text; never fails. Leading byte-order marks are skipped; lines are
// "key = value # comment", keys compared lower-cased and exactly; a line without "=", a comment
// line, an unknown key and a value that does not convert are skipped, and a later line of a key
// decides (a bad value making it not given again).
PreviousSystemConfig parse_old_system_config(std::string_view text);

// root\Sistema gestión almacenamiento\config.txt and its record; nothing when the file cannot be
// read, is not UTF-8 or is longer than kMaxOldConfigBytes.
std::optional<std::pair<std::string, PreviousSystemConfig>> read_old_system_config(
    std::string_view root);

}  // namespace quib::wizard
