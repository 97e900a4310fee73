// The PowerShell runner of the disk probes and the decoding of what the two scripts print. The
// scripts are fixed texts; nothing from outside ever becomes part of them.
#include "core/health/disk_probes.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::health {
namespace {

constexpr std::string_view kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kPartitionScript =
    "$out = @(Get-Partition | Where-Object DriveLetter | ForEach-Object { $d = Get-Disk -Number "
    "$_.DiskNumber; [pscustomobject]@{ letter = \"$($_.DriveLetter):\"; model = "
    "[string]$d.FriendlyName } }); ConvertTo-Json -InputObject $out -Compress";

constexpr std::string_view kPhysicalDiskScript =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"
    "$d = @(Get-PhysicalDisk | ForEach-Object { [pscustomobject]@{ name = $_.FriendlyName; media "
    "= [string]$_.MediaType; health = [string]$_.HealthStatus; operational = "
    "[string]($_.OperationalStatus -join ', ') } })\n"
    "$e = @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; ProviderName = 'disk', 'Ntfs', "
    "'stornvme', 'storahci'; Level = 1, 2, 3; StartTime = (Get-Date).AddDays(-7) } -MaxEvents 200 "
    "| Where-Object { $_.Id -in 7, 11, 15, 51, 52, 55, 98, 129, 153, 157 }).Count\n"
    "@{ disks = $d; diskEvents = $e } | ConvertTo-Json -Depth 3 -Compress\n";

constexpr std::array<std::string_view, 4> kDiskFields = {"name", "media", "health", "operational"};

// The elements of an array, or the value itself as a list of one.
std::vector<json::JsonIn> as_list(const json::JsonIn& value) {
  std::vector<json::JsonIn> out;
  if (auto size = value.array_size("a sequence")) {
    for (std::size_t i = 0; i < *size; ++i) out.push_back(value.element(i));
  } else {
    out.push_back(value);
  }
  return out;
}

std::optional<std::string> text_member(const json::JsonIn& object, std::string_view key) {
  auto member = object.member(key);
  if (!member) return std::nullopt;
  auto text = json::read_string(*member);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

json::Read<PhysicalDisk> read_physical_disk(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "PhysicalDisk", kDiskFields));
  PhysicalDisk out;
  out.name = TRY(record.field(0, json::read_string));
  out.media = TRY(record.field(1, json::read_string));
  out.health = TRY(record.field(2, json::read_string));
  out.operational = TRY(record.field(3, json::read_string));
  return out;
}

std::optional<json::JsonDoc> run_health_powershell(std::string_view script) {
  auto run = os().processes().run(
      core::system32_path(kPowerShell),
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)},
      {});
  if (!run) return std::nullopt;
  const std::string decoded = text::replace_invalid_utf8(run->out);
  std::string_view out = decoded;
  const std::string trimmed = text::trim_unicode_whitespace(out);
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
    out.push_back({std::move(*letter), text::trim_unicode_whitespace(*model)});
  }
  return out;
}

std::optional<Probe> probe_physical_disks() {
  auto doc = run_health_powershell(kPhysicalDiskScript);
  if (!doc) return std::nullopt;
  Probe probe;
  probe.at = format_rfc3339_utc(os().clock().now());
  const json::JsonIn root(*doc);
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

}  // namespace quib::health
