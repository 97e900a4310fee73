// The disk probes that PowerShell answers: which drive letter lies on which disk model (the
// partition probe) and every physical disk with its media type and state, plus the disk errors
// of the System event log of the last seven days (the physical-disk probe).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_in.h"

namespace quib::health {

// One physical disk as Get-PhysicalDisk reports it.
struct PhysicalDisk {
  std::string name;         // FriendlyName
  std::string media;        // MediaType as text ("SSD", "HDD", "Unspecified"); may be empty
  std::string health;       // HealthStatus
  std::string operational;  // OperationalStatus, joined with ", "
  bool operator==(const PhysicalDisk&) const = default;
};

// A run of the physical-disk probe.
struct Probe {
  std::string at;  // RFC 3339 UTC, whole seconds, "Z"
  std::vector<PhysicalDisk> disks;
  std::uint32_t disk_events = 0;  // disk error events of the last 7 days (at most 200)
  bool operator==(const Probe&) const = default;
};

// One lettered partition and the friendly name of its disk.
struct PartitionModel {
  std::string letter;  // "C:"
  std::string model;   // trimmed; may be empty
  bool operator==(const PartitionModel&) const = default;
};

// A PhysicalDisk from JSON: an object (or array) of the four texts name, media, health and
// operational, all required.
json::Read<PhysicalDisk> read_physical_disk(const json::JsonIn& in);

// Runs System32\WindowsPowerShell\v1.0\powershell.exe -NoProfile -NonInteractive -ExecutionPolicy
// Bypass -Command <script> without a window, and reads its standard output (UTF-8, invalid bytes
// replaced, trimmed, leading byte-order marks skipped) as exactly one JSON value. The exit code
// and standard error are ignored. Nothing when PowerShell cannot be started or prints no single
// JSON value.
std::optional<json::JsonDoc> run_health_powershell(std::string_view script);

// The lettered partitions in the order printed; a failed run gives none. A single object stands
// for a list of one; elements that are not objects with text letter and model are skipped.
std::vector<PartitionModel> probe_partitions();

// The physical disks and the disk error count, stamped with the current time. Nothing when the
// script did not run or printed no JSON value; a value that is not an object gives no disks and
// 0 events; invalid disk elements are skipped; diskEvents that is no non-negative integer is 0.
std::optional<Probe> probe_physical_disks();

}  // namespace quib::health
