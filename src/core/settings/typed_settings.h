// The typed settings shared by several areas: the four size thresholds and the low-space test
// built on them, the switch that spreads programs over the drives, the two program lists, the
// phone kind and the four organizer switches. Readers never fail: a missing key, an unusable
// value and a database error all give the setting's default. Writers answer with the text the
// interface shows.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::settings {

inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint64_t kMiB = 1'048'576;

// One size threshold: its ajustes key, its default and the bytes of its unit.
struct ThresholdDef {
  std::string_view key;
  std::uint64_t default_value = 0;
  std::uint64_t unit = 0;
};

inline constexpr ThresholdDef kLowSpaceThreshold{"aviso_espacio_c_gb", 15, kGiB};
inline constexpr ThresholdDef kBigProgramThreshold{"programa_grande_gb", 1, kGiB};
inline constexpr ThresholdDef kBigInstallerThreshold{"instalador_grande_mb", 200, kMiB};
inline constexpr ThresholdDef kBigFileThreshold{"archivo_grande_mb", 500, kMiB};
inline constexpr std::array<ThresholdDef, 4> kThresholdDefs{
    kLowSpaceThreshold, kBigProgramThreshold, kBigInstallerThreshold, kBigFileThreshold};

// The four thresholds, each a count of its unit.
struct Thresholds {
  std::uint64_t low_space_gb = 15;
  std::uint64_t big_program_gb = 1;
  std::uint64_t big_installer_mb = 200;
  std::uint64_t big_file_mb = 500;
  bool operator==(const Thresholds&) const = default;
};

inline constexpr std::string_view kThresholdsMustBePositive =
    "Los umbrales tienen que ser mayores que 0.";
// The largest big-file threshold that can be saved, in MB (1 TB).
inline constexpr std::uint64_t kMaxBigFileMb = 1'048'576;
inline constexpr std::string_view kBigFileThresholdTooLarge =
    "El tamaño de archivo grande puede ser como mucho de 1048576 MB (1 TB).";
inline constexpr std::string_view kUnknownPhoneKind = "Móvil desconocido.";

// The thresholds record {lowSpaceGb, bigProgramGb, bigInstallerMb, bigFileMb}: an object with
// all four keys or an array of the four values in that order, each a non-negative whole number
// within 64 bits (15.0 is refused); a zero is accepted here and refused when saving. Fails with
// the reader's reason.
json::Read<Thresholds> deserialize_thresholds(const json::JsonIn& in);
// The same record as JSON, keys in that order.
nlohmann::ordered_json thresholds_json(const Thresholds& thresholds);

// The threshold's value in units: the stored text without surrounding Unicode white space, read
// as an optional "+" and decimal digits within 64 bits. Anything else, 0, a missing key or a
// database error gives the default.
std::uint64_t read_size_setting(db::Database& db, const ThresholdDef& def);
// The threshold in bytes: read_size_setting times its unit, the largest 64-bit value when the
// product does not fit (a huge threshold means "as much as possible", never a small number).
std::uint64_t threshold_bytes(db::Database& db, const ThresholdDef& def);
// The four thresholds, one query each.
Thresholds read_thresholds(db::Database& db);
// Stores the four thresholds as plain decimal text, in definition order. Any 0 writes nothing
// and gives kThresholdsMustBePositive, a big-file threshold above kMaxBigFileMb writes nothing
// and gives kBigFileThresholdTooLarge; the first failing write stops the sequence (the ones
// before it stay) and gives its message.
Result<void, std::string> save_thresholds(db::Database& db, const Thresholds& thresholds);
// What save_thresholds refuses, without writing: kThresholdsMustBePositive or
// kBigFileThresholdTooLarge.
Result<void, std::string> check_thresholds(const Thresholds& thresholds);

// Whether the system drive, with these free and total bytes, is low on space: free below 5 GiB
// plus the smaller of the low-space threshold and 15 % of the disk (at least 5 GiB).
bool is_low_on_space(db::Database& db, std::uint64_t free_bytes, std::uint64_t total_bytes);
// The size in bytes from which a program counts as big: the big-program threshold, lowered to
// 50 MiB when the system drive (found in the current drive list) is low on space.
std::uint64_t big_program_floor(db::Database& db);

// repartir_espacio: true only for the exact text "1".
bool auto_distribute_enabled(db::Database& db);

// programas_movibles: a JSON array of texts; nothing when missing or unreadable.
std::optional<std::vector<std::string>> movable_programs(db::Database& db);
// programas_no_movibles: a JSON array of [program, reason] pairs; nothing when missing or
// unreadable.
std::optional<std::vector<std::pair<std::string, std::string>>> unmovable_programs(
    db::Database& db);
// Store the lists as compact JSON.
Result<void, std::string> save_movable_programs(db::Database& db,
                                                const std::vector<std::string>& programs);
Result<void, std::string> save_unmovable_programs(
    db::Database& db, const std::vector<std::pair<std::string, std::string>>& programs);

// The phone kind of an iPhone, whose photos arrive through iCloud.
inline constexpr std::string_view kPhoneIPhone = "iphone";
// movil: the stored text, "" when missing or unreadable.
std::string phone_kind(db::Database& db);
// Stores "android", "iphone" or "ninguno" (exactly); any other text stores nothing and gives
// kUnknownPhoneKind.
Result<void, std::string> set_phone_kind(db::Database& db, std::string_view kind);

// The organizer switches by position: 0 quitar_restos, 1 programas_sin_uso, 2 apartar_capturas,
// 3 documentos_sueltos.
inline constexpr std::array<std::string_view, 4> kOrganizerSwitchKeys{
    "quitar_restos", "programas_sin_uso", "apartar_capturas", "documentos_sueltos"};
// False only when the stored text is exactly "0"; a position beyond 3 reads as true.
bool organizer_switch(db::Database& db, std::size_t position);

}  // namespace quib::settings
