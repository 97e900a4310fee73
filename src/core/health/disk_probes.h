// The disk probes that PowerShell answers: which drive letter lies on which disk (the partition
// probe), every physical disk with its media type and state plus the disk errors of the System
// event log of the last seven days (the physical-disk probe), and the reliability counters and
// failure prediction of every physical disk (the reliability probe); and the two stored
// records, the physical-disk probe under salud_sondeo and the reliability probe under
// salud_discos.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::health {

// How long one PowerShell probe may run; a probe stopped then counts as a failed run.
inline constexpr std::chrono::seconds kProbeTimeLimit{60};

// The three scripts are fixed texts: nothing from outside ever becomes part of them.
// The partition probe: each partition with a letter, the friendly name of its disk and the
// disk's number.
inline constexpr std::string_view kPartitionScript =
    "$out = @(Get-Partition | Where-Object DriveLetter | ForEach-Object { $d = Get-Disk -Number "
    "$_.DiskNumber; [pscustomobject]@{ letter = \"$($_.DriveLetter):\"; model = "
    "[string]$d.FriendlyName; number = $_.DiskNumber } }); ConvertTo-Json -InputObject $out "
    "-Compress";

// The physical-disk probe: every disk with its number and serial number, and the disk errors of
// the System event log of the last seven days.
inline constexpr std::string_view kPhysicalDiskScript =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"
    "$d = @(Get-PhysicalDisk | ForEach-Object { [pscustomobject]@{ name = $_.FriendlyName; media "
    "= [string]$_.MediaType; health = [string]$_.HealthStatus; operational = "
    "[string]($_.OperationalStatus -join ', '); number = $_.DeviceId; serial = "
    "[string]$_.SerialNumber } })\n"
    "$e = @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; ProviderName = 'disk', 'Ntfs', "
    "'stornvme', 'storahci'; Level = 1, 2, 3; StartTime = (Get-Date).AddDays(-7) } -MaxEvents 200 "
    "| Where-Object { $_.Id -in 7, 11, 15, 51, 52, 55, 98, 129, 153, 157 }).Count\n"
    "@{ disks = $d; diskEvents = $e } | ConvertTo-Json -Depth 3 -Compress\n";

// The reliability probe. Each disk's failure prediction is its own: the WMI prediction instances are named after the
// disk's Plug and Play id followed by "_0", which Win32_DiskDrive gives by disk number (Index
// equals Get-PhysicalDisk's DeviceId). PowerShell's hashtables compare keys without case, as
// the instance names and the ids differ in case. A disk without a matching instance reads false.
inline constexpr std::string_view kReliabilityScript =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"
    "$p = @{}\n"
    "Get-CimInstance -Namespace root\\wmi -ClassName MSStorageDriver_FailurePredictStatus | "
    "ForEach-Object { $p[[string]$_.InstanceName] = [bool]$_.PredictFailure }\n"
    "$w = @{}\n"
    "Get-CimInstance -ClassName Win32_DiskDrive | ForEach-Object { $w[[string]$_.Index] = "
    "[string]$_.PNPDeviceID + '_0' }\n"
    "$s = @(Get-PhysicalDisk | ForEach-Object {\n"
    "  $r = $_ | Get-StorageReliabilityCounter\n"
    "  $k = $w[[string]$_.DeviceId]\n"
    "  [pscustomobject]@{ name = $_.FriendlyName; temperature = $r.Temperature; wear = $r.Wear; "
    "readErrors = $r.ReadErrorsUncorrected; powerOnHours = $r.PowerOnHours; predictFailure = "
    "[bool]($k -and $p[$k]); number = $_.DeviceId; serial = [string]$_.SerialNumber }\n"
    "})\n"
    "@{ disks = $s } | ConvertTo-Json -Depth 3 -Compress\n";

inline constexpr std::string_view kProbeKey = "salud_sondeo";
inline constexpr std::string_view kReliabilityKey = "salud_discos";

// One physical disk as Get-PhysicalDisk reports it.
struct PhysicalDisk {
  std::string name;         // FriendlyName
  std::string media;        // MediaType as text ("SSD", "HDD", "Unspecified"); may be empty
  std::string health;       // HealthStatus
  std::string operational;  // OperationalStatus, joined with ", "
  // DeviceId, the disk's number; partitions and reliability records are matched by it.
  std::optional<std::uint32_t> number{};
  // SerialNumber, white space trimmed; empty when Windows does not give one.
  std::string serial{};
  bool operator==(const PhysicalDisk&) const = default;
};

// A run of the physical-disk probe (salud_sondeo).
struct Probe {
  std::string at;  // RFC 3339 UTC, whole seconds, "Z"
  std::vector<PhysicalDisk> disks;
  std::uint32_t disk_events = 0;  // disk error events of the last 7 days (at most 200)
  bool operator==(const Probe&) const = default;
};

// One lettered partition and its disk.
struct PartitionModel {
  std::string letter;  // "C:"
  std::string model;   // the disk's friendly name, trimmed; may be empty
  std::optional<std::uint32_t> number{};  // the disk's number (DiskNumber)
  bool operator==(const PartitionModel&) const = default;
};

// The reliability counters of one physical disk; a counter Windows does not report is none.
struct Reliability {
  std::string name;
  std::optional<double> temperature;     // °C
  std::optional<double> wear;            // percent
  std::optional<double> read_errors;     // uncorrected read errors
  std::optional<double> power_on_hours;
  bool predict_failure = false;          // Windows' failure prediction for this disk
  std::optional<std::uint32_t> number;   // DeviceId
  // The at of the stored report in which read_errors was first seen above 0 or last rose
  // (RFC 3339); set by store_reliability_report.
  std::optional<std::string> read_errors_rose;
  // The last uncorrected read error count Windows reported for this disk: read_errors, or when
  // this run could not read it, the count carried from earlier reports; set by
  // store_reliability_report.
  std::optional<double> read_errors_last{};
  std::string serial{};  // as in PhysicalDisk
  bool operator==(const Reliability&) const = default;
};

// How many disks missing from the latest reliability probe are remembered.
inline constexpr std::size_t kRememberedAbsentDisks = 16;

// A run of the reliability probe (salud_discos).
struct ReliabilityReport {
  std::string at;
  std::vector<Reliability> disks;  // never empty when stored
  // Disks of earlier reports that this run did not list (an external disk unplugged), newest
  // first, with only their name, number, serial, readErrorsLast and readErrorsRose: what they had shown
  // stays known for when they come back. Never judged; set by store_reliability_report.
  std::vector<Reliability> absent{};
  bool operator==(const ReliabilityReport&) const = default;
};

// What tells one disk from another. Windows hands an unplugged disk's number to the next disk
// plugged in, so a number alone never says which disk it is.
struct DiskIdentity {
  std::optional<std::uint32_t> number;
  std::string_view name;
  std::string_view serial{};  // empty: unknown
};
DiskIdentity identity_of(const PhysicalDisk& disk);
DiskIdentity identity_of(const Reliability& disk);

// Whether two records stand for one disk: their names with surrounding white space removed
// agree (case counts), and so do their serial numbers when both carry one, or else their
// numbers when both carry one.
bool same_disk(const DiskIdentity& a, const DiskIdentity& b);
bool same_disk(std::optional<std::uint32_t> a_number, std::string_view a_name,
               std::optional<std::uint32_t> b_number, std::string_view b_name);

// The records from JSON: an object by key, or an array of the values in key order. A
// PhysicalDisk needs its four texts; a Reliability its name, with counters that are numbers or
// null and predictFailure a boolean (false when absent). "number" is optional: a non-negative
// integer or a text of decimal digits within 32 bits, anything else reads as none; "serial" is
// optional text, trimmed, anything else reads as none. A Probe needs
// at, a list of valid disks and diskEvents; a ReliabilityReport at and a list of valid records,
// and optionally the list of absent ones.
json::Read<PhysicalDisk> read_physical_disk(const json::JsonIn& in);
json::Read<Reliability> read_reliability(const json::JsonIn& in);
json::Read<Probe> read_probe_record(const json::JsonIn& in);
json::Read<ReliabilityReport> read_reliability_record(const json::JsonIn& in);

// The stored forms: compact JSON, keys in declaration order ("at", "disks", "diskEvents";
// "name", "media", "health", "operational", "number", "serial"; "at", "disks"; "name",
// "temperature", "wear", "readErrors", "powerOnHours", "predictFailure", "number",
// "readErrorsRose", "readErrorsLast", "serial"; "at", "disks", "absent"), unknown values as
// null, an unknown serial as empty text.
std::string probe_json(const Probe& probe);
std::string reliability_report_json(const ReliabilityReport& report);

// Runs System32\WindowsPowerShell\v1.0\powershell.exe -NoProfile -NonInteractive -ExecutionPolicy
// Bypass -Command <script> without a window for at most kProbeTimeLimit, and reads its standard
// output (UTF-8, invalid bytes replaced, trimmed, leading byte-order marks skipped) as exactly
// one JSON value. The exit code and standard error are ignored. Nothing when PowerShell cannot
// be started, runs past the limit (it is ended) or prints no single JSON value.
std::optional<json::JsonDoc> run_health_powershell(std::string_view script);

// The lettered partitions in the order printed; a failed run gives none. A single object stands
// for a list of one; elements that are not objects with text letter and model are skipped.
std::vector<PartitionModel> probe_partitions();

// The physical disks and the disk error count, stamped with the current time. Nothing when the
// script did not run or printed no JSON value; a value that is not an object gives no disks and
// 0 events; invalid disk elements are skipped; diskEvents that is no non-negative integer is 0.
std::optional<Probe> probe_physical_disks();

// The reliability counters of every physical disk, each with its own disk's failure prediction,
// stamped with the current time. Nothing when the script did not run, printed no object, or no
// disk record in its list is valid (invalid ones are skipped).
std::optional<ReliabilityReport> probe_disk_reliability();

// The stored records; nothing for no row, a database error or a text that is not a valid
// record (one invalid disk makes the whole record absent).
std::optional<Probe> read_disk_probe(db::Database& db);
std::optional<ReliabilityReport> read_reliability_report(db::Database& db);

// Stores the record under its key (replacing it whole); errors are ignored: the next reader
// finds the older record.
void store_disk_probe(db::Database& db, const Probe& probe);
// As store_disk_probe. Each disk is matched (same_disk) with the stored report's record of it,
// present or absent, whose last known count is its readErrorsLast (its readErrors in a record
// stored without one); a disk that no stored record stands for starts with no history, so a
// disk never takes over another's, even under its number. readErrorsRose becomes the new report's at when readErrors is above 0 and
// no count was known before or it is higher; otherwise it stays the stored one (none without a
// stored record). An unknown readErrors keeps the last known count. Stored disks the new report
// lacks move to its absent list (at most kRememberedAbsentDisks). A counter that never falls
// thus warns when it first shows and on each real rise, never after a pass that could not read
// it or a pass without the disk.
void store_reliability_report(db::Database& db, const ReliabilityReport& report);

}  // namespace quib::health
