// The pass report's JSON, written in its fixed key order and read with the strict reader
// (repeated keys refused), as every stored JSON text of the program is.
#include "core/maintenance/pass_report.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/settings/settings_store.h"

namespace quib::maintenance {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 6> kReportFields = {"at",      "ran",        "organized",
                                                           "cleaned", "freedBytes", "failures"};

json::Read<PassReport> read_report(const json::JsonIn& in) {
  // The stored form is an object; the array form other records accept is not a report.
  if (!in.is_object()) return tl::make_unexpected(in.invalid_type("struct PassReport"));
  auto record = TRY(json::RecordIn::open(in, "PassReport", kReportFields));
  PassReport out;
  out.at = TRY(record.field(0, json::read_string));
  out.ran = TRY(record.field(1, json::read_bool));
  out.organized = TRY(record.field(2, json::read_u32));
  out.cleaned = TRY(record.field(3, json::read_u32));
  out.freed_bytes = TRY(record.field(4, json::read_u64));
  out.failures = TRY(record.field(5, json::list_of<std::string, json::read_string>));
  return out;
}

}  // namespace

std::string serialize_pass_report(const PassReport& report) {
  Json out = Json::object();
  out["at"] = report.at;
  out["ran"] = report.ran;
  out["organized"] = report.organized;
  out["cleaned"] = report.cleaned;
  out["freedBytes"] = report.freed_bytes;
  out["failures"] = report.failures;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

json::Read<PassReport> deserialize_pass_report(std::string_view text) {
  auto doc = TRY(json::JsonDoc::parse(text));
  return read_report(json::JsonIn(doc));
}

std::optional<PassReport> read_last_pass(db::Database& db, PassKind kind) {
  const std::string_view key = kind == PassKind::system_cleanup ? kLastSystemPassKey : kLastPassKey;
  auto stored = settings::read_setting_in_maintenance(db, key);
  if (!stored || !*stored) return std::nullopt;
  auto report = deserialize_pass_report(**stored);
  if (!report) return std::nullopt;
  return std::move(*report);
}

}  // namespace quib::maintenance
