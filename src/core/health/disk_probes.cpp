// The PowerShell runner of the disk probes, the decoding of what the three scripts print, and
// the two stored records. The scripts are fixed texts; nothing from outside ever becomes part
// of them.
#include "core/health/disk_probes.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "core/json/json_out.h"
#include "core/settings/settings_store.h"
#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::health {
namespace {

using Json = nlohmann::ordered_json;

// Relative to the System32 folder; core::system32_path completes it when a probe runs.
constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The readers pick fields by their position in these lists, so an entry's place must agree with
// the index used in read_physical_disk and its siblings. Required keys come first, because the
// count passed to RecordIn::open covers the leading entries; optional ones follow.
constexpr std::array<std::string_view, 6> kDiskFields = {"name",        "media",  "health",
                                                         "operational", "number", "serial"};
constexpr std::array<std::string_view, 10> kReliabilityFields = {
    "name", "temperature", "wear", "readErrors", "powerOnHours", "predictFailure", "number",
    "readErrorsRose", "readErrorsLast", "serial"};
constexpr std::array<std::string_view, 3> kProbeFields = {"at", "disks", "diskEvents"};
constexpr std::array<std::string_view, 3> kReportFields = {"at", "disks", "absent"};

// The elements of an array, or the value itself as a list of one.
std::vector<json::JsonIn> as_list(const json::JsonIn& value) {
  std::vector<json::JsonIn> out;
  // A failed array_size serves as the test for "not an array". An empty array gives an empty list,
  // while a null gives a list holding that null, so callers check for null or skip elements that
  // are not objects.
  if (auto size = value.array_size("a sequence")) {
    for (std::size_t i = 0; i < *size; ++i) out.push_back(value.element(i));
  } else {
    out.push_back(value);
  }
  return out;
}

// A missing key and a value that is not text look the same to the caller; an empty text is still
// returned as a value.
std::optional<std::string> text_member(const json::JsonIn& object, std::string_view key) {
  auto member = object.member(key);
  if (!member) return std::nullopt;
  auto text = json::read_string(*member);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A disk number as PowerShell prints it: DiskNumber is an integer, DeviceId a text of digits.
// Anything else is no number; it never makes the record unreadable.
json::Read<std::optional<std::uint32_t>> read_disk_number(const json::JsonIn& in) {
  if (auto number = json::read_u32(in)) return std::optional<std::uint32_t>(*number);
  auto text = json::read_string(in);
  if (!text || text->empty()) return std::optional<std::uint32_t>{};
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check refuses a text that only starts with digits: "3a" stops after the 3 and gives no
  // number. 4294967296 does not fit 32 bits, so from_chars reports an error and it gives none as
  // well.
  if (ec != std::errc() || end != text->data() + text->size()) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(value);
}

// A serial number as PowerShell prints it: a text, padded with blanks by some disks. Anything
// else is no serial; it never makes the record unreadable.
json::Read<std::string> read_serial(const json::JsonIn& in) {
  auto text = json::read_string(in);
  if (!text) return std::string();
  return text::trim_unicode_whitespace(*text);
}

// An unknown value is written as null instead of leaving its key out, so a stored record has the
// same keys whatever the disk reported.
Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(); }
Json optional_number(const std::optional<std::uint32_t>& value) {
  return value ? Json(*value) : Json();
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the stored
// keys and has to follow kDiskFields.
Json physical_disk_json(const PhysicalDisk& disk) {
  Json out = Json::object();
  out["name"] = disk.name;
  out["media"] = disk.media;
  out["health"] = disk.health;
  out["operational"] = disk.operational;
  out["number"] = optional_number(disk.number);
  out["serial"] = disk.serial;
  return out;
}

Json reliability_json(const Reliability& disk) {
  Json out = Json::object();
  out["name"] = disk.name;
  out["temperature"] = optional_number(disk.temperature);
  out["wear"] = optional_number(disk.wear);
  out["readErrors"] = optional_number(disk.read_errors);
  out["powerOnHours"] = optional_number(disk.power_on_hours);
  out["predictFailure"] = disk.predict_failure;
  out["number"] = optional_number(disk.number);
  out["readErrorsRose"] = disk.read_errors_rose ? Json(*disk.read_errors_rose) : Json();
  out["readErrorsLast"] = optional_number(disk.read_errors_last);
  out["serial"] = disk.serial;
  return out;
}

// The stored text of `key` parsed by `reader`; nothing for any failure.
template <class T>
std::optional<T> read_stored(db::Database& db, std::string_view key,
                             json::Read<T> (*reader)(const json::JsonIn&)) {
  auto stored = settings::read_setting_in_health_checks(db, key);
  // Two layers are tested: the outer one is empty when the database read failed, the inner one
  // when the setting has no row.
  if (!stored || !*stored) return std::nullopt;
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return std::nullopt;
  auto record = reader(json::JsonIn(*doc));
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The last read error count known of a stored record; records stored before the count was
// carried have only their own.
std::optional<double> last_known_read_errors(const Reliability& record) {
  return record.read_errors_last ? record.read_errors_last : record.read_errors;
}

// What is remembered of a disk that a report does not list.
Reliability remembered(const Reliability& disk) {
  // Temperature, wear, hours, read_errors and the failure prediction keep their defaults, as they
  // described a run that is over. The count survives only in read_errors_last, which is where the
  // next comparison looks for it.
  Reliability out;
  out.name = disk.name;
  out.number = disk.number;
  out.serial = disk.serial;
  out.read_errors_rose = disk.read_errors_rose;
  out.read_errors_last = last_known_read_errors(disk);
  return out;
}

}  // namespace

// The identity holds views into the record's name and serial, so it must not outlive the record or
// be kept across a change to those texts.
DiskIdentity identity_of(const PhysicalDisk& disk) { return {disk.number, disk.name, disk.serial}; }
DiskIdentity identity_of(const Reliability& disk) { return {disk.number, disk.name, disk.serial}; }

bool same_disk(const DiskIdentity& a, const DiskIdentity& b) {
  if (text::trim_unicode_whitespace(a.name) != text::trim_unicode_whitespace(b.name)) return false;
  const std::string a_serial = text::trim_unicode_whitespace(a.serial);
  const std::string b_serial = text::trim_unicode_whitespace(b.serial);
  // Two known serials settle the matter and the numbers are not consulted: equal names and serials
  // match even if the disk moved from number 1 to 2, and different serials differ even under one
  // number.
  if (!a_serial.empty() && !b_serial.empty()) return a_serial == b_serial;
  // With a serial missing on either side, the numbers decide, and when one of those is missing
  // too, the name alone is enough. Two disks of one model can therefore both match a sparse
  // record, which is why store_reliability_report uses up each stored record once.
  return !a.number || !b.number || *a.number == *b.number;
}

// Both serials stay empty here, so only the names and the numbers are compared.
bool same_disk(std::optional<std::uint32_t> a_number, std::string_view a_name,
               std::optional<std::uint32_t> b_number, std::string_view b_name) {
  return same_disk(DiskIdentity{a_number, a_name}, DiskIdentity{b_number, b_name});
}

json::Read<PhysicalDisk> read_physical_disk(const json::JsonIn& in) {
  // The first four keys are required; number and serial may be absent. The first field that cannot
  // be read ends the function with its error, but a malformed number or serial does not, since
  // their readers turn it into an empty value.
  auto record = TRY(json::RecordIn::open(in, "PhysicalDisk", kDiskFields, 4));
  PhysicalDisk out;
  out.name = TRY(record.field(0, json::read_string));
  out.media = TRY(record.field(1, json::read_string));
  out.health = TRY(record.field(2, json::read_string));
  out.operational = TRY(record.field(3, json::read_string));
  out.number = TRY(record.field_or(4, read_disk_number, std::optional<std::uint32_t>{}));
  out.serial = TRY(record.field_or(5, read_serial, std::string()));
  return out;
}

json::Read<Reliability> read_reliability(const json::JsonIn& in) {
  // Only the name is required. A counter that is missing or null stays empty, which is different
  // from 0: store_reliability_report treats an empty read_errors as not read and a 0 as a real
  // reading.
  auto record = TRY(json::RecordIn::open(in, "Reliability", kReliabilityFields, 1));
  Reliability out;
  out.name = TRY(record.field(0, json::read_string));
  out.temperature = TRY(record.optional_field(1, json::read_f64));
  out.wear = TRY(record.optional_field(2, json::read_f64));
  out.read_errors = TRY(record.optional_field(3, json::read_f64));
  out.power_on_hours = TRY(record.optional_field(4, json::read_f64));
  out.predict_failure = TRY(record.field_or(5, json::read_bool, false));
  out.number = TRY(record.field_or(6, read_disk_number, std::optional<std::uint32_t>{}));
  out.read_errors_rose = TRY(record.optional_field(7, json::read_string));
  out.read_errors_last = TRY(record.optional_field(8, json::read_f64));
  out.serial = TRY(record.field_or(9, read_serial, std::string()));
  return out;
}

json::Read<Probe> read_probe_record(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Probe", kProbeFields));
  Probe out;
  out.at = TRY(record.field(0, json::read_string));
  // One invalid disk fails the whole list here, unlike in probe_physical_disks, which reads the
  // script's elements one at a time and skips the bad ones.
  out.disks = TRY(record.field(1, json::list_of<PhysicalDisk, read_physical_disk>));
  out.disk_events = TRY(record.field(2, json::read_u32));
  return out;
}

json::Read<ReliabilityReport> read_reliability_record(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "ReliabilityReport", kReportFields, 2));
  ReliabilityReport out;
  out.at = TRY(record.field(0, json::read_string));
  out.disks = TRY(record.field(1, json::list_of<Reliability, read_reliability>));
  // A record without this key reads as having no absent disks, so it remains usable.
  out.absent = TRY(record.field_or(2, json::list_of<Reliability, read_reliability>,
                                   std::vector<Reliability>{}));
  return out;
}

std::string probe_json(const Probe& probe) {
  Json out = Json::object();
  out["at"] = probe.at;
  // Set before the loop so that a probe without disks still writes an empty list;
  // read_probe_record needs the key.
  out["disks"] = Json::array();
  for (const PhysicalDisk& disk : probe.disks) out["disks"].push_back(physical_disk_json(disk));
  out["diskEvents"] = probe.disk_events;
  return json::write_compact(out);
}

std::string reliability_report_json(const ReliabilityReport& report) {
  Json out = Json::object();
  out["at"] = report.at;
  out["disks"] = Json::array();
  for (const Reliability& disk : report.disks) out["disks"].push_back(reliability_json(disk));
  out["absent"] = Json::array();
  for (const Reliability& disk : report.absent) out["absent"].push_back(reliability_json(disk));
  return json::write_compact(out);
}

std::optional<json::JsonDoc> run_health_powershell(std::string_view script) {
  platform::RunOptions options;
  options.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeLimit);
  auto run = os().processes().run(
      core::system32_path(kPowerShell),
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)},
      options);
  if (!run) return std::nullopt;
  // Invalid bytes are replaced before parsing, so a badly encoded disk name costs some characters
  // and not the whole probe.
  const std::string decoded = text::replace_invalid_utf8(run->out);
  std::string_view out = decoded;
  const std::string trimmed = text::trim_unicode_whitespace(out);
  // The view now points into trimmed, which has to stay alive until the parse below is done.
  out = trimmed;
  while (out.starts_with(kByteOrderMark)) out.remove_prefix(kByteOrderMark.size());
  auto doc = json::JsonDoc::parse(out);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::vector<PartitionModel> probe_partitions() {
  std::vector<PartitionModel> out;
  auto doc = run_health_powershell(kPartitionScript);
  if (!doc) return out;
  for (const json::JsonIn& element : as_list(json::JsonIn(*doc))) {
    if (!element.is_object()) continue;
    auto letter = text_member(element, "letter");
    auto model = text_member(element, "model");
    if (!letter || !model) continue;
    std::optional<std::uint32_t> number;
    // The result is dereferenced unchecked because read_disk_number returns a value on each of its
    // paths. An unusable number leaves the partition in the list without one.
    if (auto given = element.member("number")) number = *read_disk_number(*given);
    out.push_back({std::move(*letter), text::trim_unicode_whitespace(*model), number});
  }
  return out;
}

std::optional<Probe> probe_physical_disks() {
  auto doc = run_health_powershell(kPhysicalDiskScript);
  if (!doc) return std::nullopt;
  Probe probe;
  // Taken after the script has ended, so the time marks the end of the run, which may come up to
  // kProbeTimeLimit after its start.
  probe.at = format_rfc3339_utc(os().clock().now());
  const json::JsonIn root(*doc);
  // JSON that is not an object still counts as a run, with no disks and no events; only a failed
  // run gives nothing. probe_disk_reliability is stricter and gives nothing in both cases.
  if (!root.is_object()) return probe;
  if (auto disks = root.member("disks"); disks && !disks->is_null()) {
    for (const json::JsonIn& element : as_list(*disks)) {
      if (auto disk = read_physical_disk(element)) probe.disks.push_back(std::move(*disk));
    }
  }
  if (auto events = root.member("diskEvents")) {
    // The low 32 bits of a non-negative integer; anything else counts no events.
    if (auto count = json::read_u64(*events)) probe.disk_events = static_cast<std::uint32_t>(*count);
  }
  return probe;
}

std::optional<ReliabilityReport> probe_disk_reliability() {
  auto doc = run_health_powershell(kReliabilityScript);
  if (!doc) return std::nullopt;
  const json::JsonIn root(*doc);
  if (!root.is_object()) return std::nullopt;
  auto disks = root.member("disks");
  if (!disks || disks->is_null()) return std::nullopt;
  ReliabilityReport report;
  for (const json::JsonIn& element : as_list(*disks)) {
    auto disk = read_reliability(element);
    if (!disk) continue;
    // What the probe says of earlier counts means nothing; the store works them out.
    disk->read_errors_rose.reset();
    disk->read_errors_last.reset();
    report.disks.push_back(std::move(*disk));
  }
  // Keeps the rule that a report has at least one disk: a run whose records were all invalid
  // counts as no report.
  if (report.disks.empty()) return std::nullopt;
  report.at = format_rfc3339_utc(os().clock().now());
  return report;
}

std::optional<Probe> read_disk_probe(db::Database& db) {
  return read_stored(db, kProbeKey, read_probe_record);
}

std::optional<ReliabilityReport> read_reliability_report(db::Database& db) {
  return read_stored(db, kReliabilityKey, read_reliability_record);
}

void store_disk_probe(db::Database& db, const Probe& probe) {
  (void)settings::put_setting(db, kProbeKey, probe_json(probe));
}

void store_reliability_report(db::Database& db, const ReliabilityReport& report) {
  // Every disk the stored report knows, listed or absent, each matched at most once.
  std::vector<Reliability> known;
  if (std::optional<ReliabilityReport> stored = read_reliability_report(db)) {
    // Listed disks go before absent ones, and both loops below rely on it: the search takes the
    // first match, so a recently seen record wins over an older one, and the absent list is filled
    // newest first.
    known = std::move(stored->disks);
    for (Reliability& absent : stored->absent) known.push_back(std::move(absent));
  }
  std::vector<bool> matched(known.size(), false);
  ReliabilityReport out = report;
  // The caller's absent list is dropped; the list is rebuilt from the stored report alone.
  out.absent.clear();
  for (Reliability& disk : out.disks) {
    const Reliability* old = nullptr;
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (!matched[i] && same_disk(identity_of(known[i]), identity_of(disk))) {
        matched[i] = true;
        old = &known[i];
        break;
      }
    }
    const std::optional<double> before = old != nullptr ? last_known_read_errors(*old) : std::nullopt;
    // With 3 known before, a reading of 5 is a rise and a reading of 3 is not. With nothing known
    // before, 2 counts as a rise and 0 does not. An unread counter is never a rise.
    const bool rose = disk.read_errors && *disk.read_errors > 0 && (!before || *disk.read_errors > *before);
    // The newest reading becomes the base for the next comparison; without one the earlier count
    // is carried on, so a disk at 5 that goes unread once and then shows 5 again has not risen.
    disk.read_errors_last = disk.read_errors ? disk.read_errors : before;
    if (rose) {
      disk.read_errors_rose = report.at;
    } else {
      // Without a rise the earlier date stays, so it keeps naming the report in which the count
      // last went up.
      disk.read_errors_rose = old != nullptr ? old->read_errors_rose : std::nullopt;
    }
  }
  // Stops at the limit, so the entries furthest back fall out: with 16 disks already absent and
  // one listed disk now gone, that disk takes the first place and the last of the 16 is forgotten.
  for (std::size_t i = 0; i < known.size() && out.absent.size() < kRememberedAbsentDisks; ++i) {
    if (!matched[i]) out.absent.push_back(remembered(known[i]));
  }
  (void)settings::put_setting(db, kReliabilityKey, reliability_report_json(out));
}

}  // namespace quib::health
