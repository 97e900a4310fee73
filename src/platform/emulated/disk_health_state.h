// The disks of an emulated PC as Windows' storage and event-log cmdlets see them, kept in
// state/disks.json:
//   {"disks": [{"number": 0, "name": "Samsung SSD 970", "serial": "S4EWNX0N", "media": "SSD",
//               "health": "Healthy", "operational": ["OK"],
//               "pnpId": "SCSI\\DISK&VEN_NVME&PROD_SAMSUNG\\5&1A2B&0&0", "letters": ["C:"],
//               "temperature": 38, "wear": 3, "readErrors": 0, "powerOnHours": 5200,
//               "predictFailure": false}],
//    "events": [{"at": "2025-03-01T10:00:00Z", "provider": "disk", "id": 7, "level": 2}]}
// A disk is one physical disk (Get-PhysicalDisk, Get-Disk): its number (DeviceId, DiskNumber),
// friendly name, serial number (SerialNumber; absent when Windows gives none), media type,
// health and operational states; its Plug and Play id (PNPDeviceID of Win32_DiskDrive, whose
// failure prediction instance is that id followed by "_0"); the letters of its partitions; the
// four reliability counters (a number, or null or absent when Windows does not report it); and
// Windows' failure prediction. "events" are the System event log's entries of the storage
// providers: time, provider, event id and level (1 critical, 2 error, 3 warning, 4 information).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quib::platform::emulated {

inline constexpr std::string_view kDisksFile = "disks.json";

// The stored document; a missing or unreadable file gives an empty object.
nlohmann::json read_disk_state(const std::filesystem::path& pc_dir);
void write_disk_state(const std::filesystem::path& pc_dir, const nlohmann::json& doc);

// A healthy disk object: media SSD, health Healthy, operational ["OK"], a Plug and Play id made
// from the number, no letters, every counter unknown, no failure predicted.
nlohmann::json default_disk(std::uint32_t number, std::string_view name);

}  // namespace quib::platform::emulated
