// The typed settings over the settings store.
#include "core/settings/typed_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/drives.h"
#include "core/settings/settings_store.h"

namespace quib::settings {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kMinimumFree = 5 * kGiB;
// The cap big_program_floor puts on its result while the system drive is low on space, so that
// much smaller programs count as big then.
constexpr std::uint64_t kLowSpaceProgramFloor = 50 * kMiB;
constexpr std::string_view kAutoDistributeKey = "repartir_espacio";
constexpr std::string_view kMovableKey = "programas_movibles";
constexpr std::string_view kUnmovableKey = "programas_no_movibles";
constexpr std::string_view kPhoneKey = "movil";
constexpr std::array<std::string_view, 3> kPhoneKinds{"android", "iphone", "ninguno"};
// Order matters: deserialize_thresholds fetches the fields by position in this array.
// thresholds_json spells the same names out again, so a renamed key has to change in both places.
constexpr std::array<std::string_view, 4> kThresholdFields{"lowSpaceGb", "bigProgramGb",
                                                           "bigInstallerMb", "bigFileMb"};

// The stored text, or nothing for a missing key and for any error.
std::optional<std::string> read_or_nothing(db::Database& db, std::string_view key) {
  // A failed read and a missing row both end as nothing, so the callers below cannot tell them
  // apart and fall back alike.
  auto value = read_setting_for_sizes(db, key);
  if (!value) return std::nullopt;
  return *std::move(value);
}

// An optional single "+" and one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Only one sign is taken off: "+20" gives 20, while "++20" stops at the second sign and a lone
  // "+" is refused as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit maximum and
    // passes; a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Multiplication that stops at the largest value instead of wrapping: a huge threshold means
// "as much as possible", never a small number.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  // The test for zero keeps the division valid. A threshold of 17179869184 GiB is 2^64 bytes,
  // which would wrap to 0; here it gives the maximum.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// The percentage keeps a small disk from being called low merely because the threshold is large
// for it. With a threshold of 15, a 1000 GiB disk is low below 5 + 15 = 20 GiB, a 60 GiB disk
// below about 5 + 9 = 14 GiB, and a 20 GiB disk below 5 + 5 = 10 GiB.
bool low_on_space(std::uint64_t low_space_gb, std::uint64_t free_bytes, std::uint64_t total_bytes) {
  // Dividing first keeps the product within 64 bits for any total, at the cost of a few bytes of
  // rounding.
  std::uint64_t share = std::max(total_bytes / 100 * 15, kMinimumFree);
  std::uint64_t margin = std::min(saturating_multiply(low_space_gb, kGiB), share);
  return free_bytes < kMinimumFree + margin;
}

std::optional<Json> parse_json(std::string_view key_text) {
  // With exceptions off, malformed text comes back as a discarded value. The text "null" is valid
  // JSON and passes, so callers still check for an array.
  Json value = Json::parse(key_text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Compact JSON, or the writer's error text: a text that is not UTF-8 cannot be written as JSON
// and is refused, never stored with its bytes replaced. The writer reports that only by throwing,
// so its exception is caught here, where its text becomes the caller's message.
Result<std::string, std::string> compact(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

json::Read<Thresholds> deserialize_thresholds(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Thresholds", kThresholdFields));
  Thresholds out;
  out.low_space_gb = TRY(record.field<std::uint64_t>(0, json::read_u64));
  out.big_program_gb = TRY(record.field<std::uint64_t>(1, json::read_u64));
  out.big_installer_mb = TRY(record.field<std::uint64_t>(2, json::read_u64));
  out.big_file_mb = TRY(record.field<std::uint64_t>(3, json::read_u64));
  return out;
}

nlohmann::ordered_json thresholds_json(const Thresholds& thresholds) {
  // The ordered type keeps keys as inserted; plain Json would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["lowSpaceGb"] = thresholds.low_space_gb;
  out["bigProgramGb"] = thresholds.big_program_gb;
  out["bigInstallerMb"] = thresholds.big_installer_mb;
  out["bigFileMb"] = thresholds.big_file_mb;
  return out;
}

std::uint64_t read_size_setting(db::Database& db, const ThresholdDef& def) {
  auto stored = read_or_nothing(db, def.key);
  if (!stored) return def.default_value;
  auto value = parse_unsigned(text::trim_unicode_whitespace(*stored));
  // Zero counts as unusable, in line with check_thresholds, so every size returned is at least 1
  // unless a definition's own default is 0.
  if (!value || *value == 0) return def.default_value;
  return *value;
}

std::uint64_t threshold_bytes(db::Database& db, const ThresholdDef& def) {
  return saturating_multiply(read_size_setting(db, def), def.unit);
}

Thresholds read_thresholds(db::Database& db) {
  // The values are matched by position, so they must follow the field order of Thresholds.
  return Thresholds{
      read_size_setting(db, kLowSpaceThreshold), read_size_setting(db, kBigProgramThreshold),
      read_size_setting(db, kBigInstallerThreshold), read_size_setting(db, kBigFileThreshold)};
}

Result<void, std::string> check_thresholds(const Thresholds& thresholds) {
  const std::array<std::uint64_t, 4> values{thresholds.low_space_gb, thresholds.big_program_gb,
                                            thresholds.big_installer_mb, thresholds.big_file_mb};
  if (std::find(values.begin(), values.end(), 0) != values.end()) {
    return fail(std::string(kThresholdsMustBePositive));
  }
  // The limit itself, 1048576, is accepted. The other three have no upper bound here.
  if (thresholds.big_file_mb > kMaxBigFileMb) return fail(std::string(kBigFileThresholdTooLarge));
  return {};
}

Result<void, std::string> save_thresholds(db::Database& db, const Thresholds& thresholds) {
  // All four values are checked before the first write, so a refused record leaves the stored ones
  // untouched.
  TRY(check_thresholds(thresholds));
  // Same order as kThresholdDefs, because the loop pairs value and key by index.
  const std::array<std::uint64_t, 4> values{thresholds.low_space_gb, thresholds.big_program_gb,
                                            thresholds.big_installer_mb, thresholds.big_file_mb};
  for (std::size_t i = 0; i < values.size(); ++i) {
    TRY(set_setting_or_message(db, kThresholdDefs[i].key, fmt::format("{}", values[i])));
  }
  return {};
}

bool is_low_on_space(db::Database& db, std::uint64_t free_bytes, std::uint64_t total_bytes) {
  return low_on_space(read_size_setting(db, kLowSpaceThreshold), free_bytes, total_bytes);
}

std::uint64_t big_program_floor(db::Database& db) {
  std::uint64_t floor = saturating_multiply(read_size_setting(db, kBigProgramThreshold), kGiB);
  std::string system = core::system_drive();
  for (const auto& drive : core::all_drives()) {
    if (!text::equal_ignoring_case(drive.letter, system)) continue;
    if (is_low_on_space(db, drive.free_bytes, drive.total_bytes)) {
      // The minimum makes sure low space can only lower the floor. With the default threshold, 1
      // GiB becomes 50 MiB.
      return std::min(floor, kLowSpaceProgramFloor);
    }
    return floor;
  }
  // Reached when the system drive is not in the list: its space is unknown, so the configured
  // floor stands.
  return floor;
}

bool auto_distribute_enabled(db::Database& db) {
  // Nothing never equals a text, so a missing or unreadable value leaves this off.
  return read_or_nothing(db, kAutoDistributeKey) == std::optional<std::string>("1");
}

std::optional<std::vector<std::string>> movable_programs(db::Database& db) {
  auto stored = read_or_nothing(db, kMovableKey);
  if (!stored) return std::nullopt;
  auto json = parse_json(*stored);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<std::string> programs;
  for (const auto& item : *json) {
    // One element of another type discards the whole list rather than giving a partial one. A
    // stored "[]" is different: it gives an empty list, not nothing.
    if (!item.is_string()) return std::nullopt;
    programs.push_back(item.get<std::string>());
  }
  return programs;
}

std::optional<std::vector<std::pair<std::string, std::string>>> unmovable_programs(
    db::Database& db) {
  auto stored = read_or_nothing(db, kUnmovableKey);
  if (!stored) return std::nullopt;
  auto json = parse_json(*stored);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> programs;
  for (const auto& item : *json) {
    // The order of the tests matters: the elements may be indexed only once the item is known to
    // be an array of two.
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      return std::nullopt;
    }
    programs.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  }
  return programs;
}

Result<void, std::string> save_movable_programs(db::Database& db,
                                                const std::vector<std::string>& programs) {
  // Starting from an explicit array makes an empty list store "[]"; a default Json would store
  // "null", which movable_programs reads as nothing.
  Json list = Json::array();
  for (const auto& program : programs) list.push_back(program);
  // The text is built before the write, so a program name that is not UTF-8 returns its error with
  // the previous list still stored.
  return set_setting_or_message(db, kMovableKey, TRY(compact(list)));
}

Result<void, std::string> save_unmovable_programs(
    db::Database& db, const std::vector<std::pair<std::string, std::string>>& programs) {
  Json list = Json::array();
  for (const auto& [program, reason] : programs) list.push_back(Json::array({program, reason}));
  return set_setting_or_message(db, kUnmovableKey, TRY(compact(list)));
}

// The stored text is not compared with kPhoneKinds, so callers may get a text outside that list.
std::string phone_kind(db::Database& db) { return read_or_nothing(db, kPhoneKey).value_or(""); }

Result<void, std::string> set_phone_kind(db::Database& db, std::string_view kind) {
  if (std::find(kPhoneKinds.begin(), kPhoneKinds.end(), kind) == kPhoneKinds.end()) {
    return fail(std::string(kUnknownPhoneKind));
  }
  return set_setting_or_message(db, kPhoneKey, kind);
}

bool organizer_switch(db::Database& db, std::size_t position) {
  // Keeps the index below inside the array.
  if (position >= kOrganizerSwitchKeys.size()) return true;
  // The reverse of auto_distribute_enabled: nothing differs from "0", so a missing key or a failed
  // read leaves the switch on.
  return read_or_nothing(db, kOrganizerSwitchKeys[position]) != std::optional<std::string>("0");
}

}  // namespace quib::settings
