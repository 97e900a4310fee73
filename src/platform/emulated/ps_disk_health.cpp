// The emulated disk-health scripts: the partition listing, the physical disks with the week's
// disk errors of the System event log, and the reliability counters with the failure
// predictions (each disk's own, or every disk's once one predicts a failure, as the script
// pairs them), all answered from state/disks.json as Windows would print them (compact JSON and
// a line break). Each script is recognised by the fixed fragments it is built around.
#include <algorithm>
#include <optional>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/time_text.h"
#include "platform/emulated/builtin_tools.h"
#include "platform/emulated/disk_health_state.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::ordered_json;

// Get-WinEvent's filter in the physical-disk script.
constexpr std::string_view kEventProviders[] = {"disk", "Ntfs", "stornvme", "storahci"};
constexpr std::int64_t kEventIds[] = {7, 11, 15, 51, 52, 55, 98, 129, 153, 157};
constexpr std::size_t kMaxEvents = 200;
constexpr std::chrono::hours kEventWindow{24 * 7};

bool contains_all(std::string_view script, std::initializer_list<std::string_view> fragments) {
  return std::all_of(fragments.begin(), fragments.end(), [&](std::string_view fragment) {
    return script.find(fragment) != std::string_view::npos;
  });
}

ToolRun printed(const Json& value) {
  return ToolRun{0, value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\r\n", {}};
}

// The disks of the state document that are objects.
std::vector<nlohmann::json> disks_of(const nlohmann::json& doc) {
  std::vector<nlohmann::json> out;
  auto disks = doc.find("disks");
  if (disks == doc.end() || !disks->is_array()) return out;
  for (const auto& disk : *disks) {
    if (disk.is_object()) out.push_back(disk);
  }
  return out;
}

std::string text_of(const nlohmann::json& disk, const char* key) {
  auto it = disk.find(key);
  return it != disk.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The number as Get-Disk reports it (DiskNumber), or null.
Json number_of(const nlohmann::json& disk) {
  auto it = disk.find("number");
  return it != disk.end() && it->is_number_unsigned() ? Json(it->get<std::uint32_t>()) : Json();
}

// An integer member, or nothing (a hand-edited document may hold anything).
std::optional<std::int64_t> integer_of(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// A counter as Get-StorageReliabilityCounter reports it: a number, or null when unknown.
Json counter_of(const nlohmann::json& disk, const char* key) {
  auto it = disk.find(key);
  return it != disk.end() && it->is_number() ? Json(*it) : Json();
}

std::optional<OsResult<ToolRun>> partitions(const ToolCall& call, std::string_view script) {
  if (!contains_all(script, {"Get-Partition | Where-Object DriveLetter", "Get-Disk -Number",
                             "ConvertTo-Json -InputObject $out -Compress"})) {
    return std::nullopt;
  }
  std::vector<nlohmann::json> disks = disks_of(read_disk_state(call.state.pc_dir));
  // Get-Partition lists the partitions disk by disk.
  std::stable_sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
    return integer_of(a, "number").value_or(0) < integer_of(b, "number").value_or(0);
  });
  Json out = Json::array();
  for (const auto& disk : disks) {
    auto letters = disk.find("letters");
    if (letters == disk.end() || !letters->is_array()) continue;
    for (const auto& letter : *letters) {
      if (!letter.is_string() || letter.get<std::string>().empty()) continue;
      Json partition;
      // DriveLetter is an upper-case character.
      partition["letter"] = text::to_upper(letter.get<std::string>().substr(0, 1)) + ":";
      partition["model"] = text_of(disk, "name");
      partition["number"] = number_of(disk);
      out.push_back(partition);
    }
  }
  return printed(out);
}

// The events Get-WinEvent counts: of the last 7 days, from the storage providers, critical,
// error or warning; the newest 200 of them; then only the disk error ids.
std::size_t disk_events(const ToolCall& call, const nlohmann::json& doc) {
  const auto now = call.state.clock->now();
  struct Event {
    std::chrono::system_clock::time_point at;
    std::int64_t id;
  };
  std::vector<Event> matching;
  auto events = doc.find("events");
  if (events == doc.end() || !events->is_array()) return 0;
  for (const auto& event : *events) {
    if (!event.is_object()) continue;
    auto at = parse_rfc3339(text_of(event, "at"));
    if (!at || *at < now - kEventWindow) continue;
    const std::string provider = text_of(event, "provider");
    if (std::none_of(std::begin(kEventProviders), std::end(kEventProviders),
                     [&](std::string_view p) { return text::equal_ignoring_ascii_case(p, provider); })) {
      continue;
    }
    const std::int64_t level = integer_of(event, "level").value_or(0);
    if (level < 1 || level > 3) continue;
    matching.push_back({*at, integer_of(event, "id").value_or(0)});
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Event& a, const Event& b) { return a.at > b.at; });
  if (matching.size() > kMaxEvents) matching.resize(kMaxEvents);
  return static_cast<std::size_t>(std::count_if(matching.begin(), matching.end(), [](const Event& e) {
    return std::find(std::begin(kEventIds), std::end(kEventIds), e.id) != std::end(kEventIds);
  }));
}

std::string joined_states(const nlohmann::json& disk) {
  std::string out;
  auto states = disk.find("operational");
  if (states == disk.end() || !states->is_array()) return out;
  for (const auto& state : *states) {
    if (!state.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += state.get<std::string>();
  }
  return out;
}

// SerialNumber of Get-PhysicalDisk, which a script names as "serial = [string]$_.SerialNumber":
// the disk's "serial", empty when it has none. A script that does not ask for it gets no key.
constexpr std::string_view kSerialFragment = "serial = [string]$_.SerialNumber";

void add_serial(Json& item, const nlohmann::json& disk, std::string_view script) {
  if (script.find(kSerialFragment) != std::string_view::npos) item["serial"] = text_of(disk, "serial");
}

// DeviceId of Get-PhysicalDisk is a text.
Json device_id_of(const nlohmann::json& disk) {
  Json number = number_of(disk);
  return number.is_null() ? Json("") : Json(std::to_string(number.get<std::uint32_t>()));
}

std::optional<OsResult<ToolRun>> physical_disks(const ToolCall& call, std::string_view script) {
  if (!contains_all(script, {"Get-PhysicalDisk | ForEach-Object", "Get-WinEvent -FilterHashtable",
                             "diskEvents = $e"})) {
    return std::nullopt;
  }
  const nlohmann::json doc = read_disk_state(call.state.pc_dir);
  Json disks = Json::array();
  for (const auto& disk : disks_of(doc)) {
    Json item;
    item["name"] = text_of(disk, "name");
    item["media"] = text_of(disk, "media");
    item["health"] = text_of(disk, "health");
    item["operational"] = joined_states(disk);
    item["number"] = device_id_of(disk);
    add_serial(item, disk, script);
    disks.push_back(item);
  }
  Json out;
  out["disks"] = disks;
  out["diskEvents"] = disk_events(call, doc);
  return printed(out);
}

// How a reliability script gives each disk its failure prediction: paired with the disk's own
// prediction instance through Win32_DiskDrive, or true for every disk once any disk's says so.
enum class Prediction { OwnDisk, AnyDisk };

std::optional<Prediction> prediction_of(std::string_view script) {
  if (contains_all(script, {"$w[[string]$_.Index] = [string]$_.PNPDeviceID + '_0'",
                            "$k = $w[[string]$_.DeviceId]", "predictFailure = [bool]($k -and $p[$k])"})) {
    return Prediction::OwnDisk;
  }
  if (contains_all(script, {"predictFailure = [bool](@($p.Values) -contains $true)"})) {
    return Prediction::AnyDisk;
  }
  return std::nullopt;
}

bool predicts_failure(const nlohmann::json& disk) {
  auto flag = disk.find("predictFailure");
  // Without a Plug and Play id the disk has no prediction instance.
  return flag != disk.end() && flag->is_boolean() && flag->get<bool>() &&
         !text_of(disk, "pnpId").empty();
}

// Get-StorageReliabilityCounter and the WMI failure predictions need administrator rights:
// without them every counter is null and no prediction is read.
std::optional<OsResult<ToolRun>> reliability(const ToolCall& call, std::string_view script) {
  if (!contains_all(script, {"MSStorageDriver_FailurePredictStatus", "Get-StorageReliabilityCounter",
                             "@{ disks = $s }"})) {
    return std::nullopt;
  }
  const std::optional<Prediction> prediction = prediction_of(script);
  if (!prediction) return std::nullopt;
  const std::vector<nlohmann::json> all = disks_of(read_disk_state(call.state.pc_dir));
  const bool any_predicted = std::any_of(all.begin(), all.end(), predicts_failure);
  Json disks = Json::array();
  for (const auto& disk : all) {
    Json item;
    item["name"] = text_of(disk, "name");
    for (const char* counter : {"temperature", "wear", "readErrors", "powerOnHours"}) {
      item[counter] = call.elevated ? counter_of(disk, counter) : Json();
    }
    const bool predicted = *prediction == Prediction::OwnDisk ? predicts_failure(disk) : any_predicted;
    item["predictFailure"] = call.elevated && predicted;
    item["number"] = device_id_of(disk);
    add_serial(item, disk, script);
    disks.push_back(item);
  }
  Json out;
  out["disks"] = disks;
  return printed(out);
}

}  // namespace

std::optional<OsResult<ToolRun>> answer_partitions(const ToolCall& call, std::string_view script) {
  return partitions(call, script);
}
std::optional<OsResult<ToolRun>> answer_physical_disks(const ToolCall& call,
                                                       std::string_view script) {
  return physical_disks(call, script);
}
std::optional<OsResult<ToolRun>> answer_disk_reliability(const ToolCall& call,
                                                         std::string_view script) {
  return reliability(call, script);
}

}  // namespace quib::platform::emulated
