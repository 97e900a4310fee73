// The emulated disks' document.
#include "platform/emulated/disk_health_state.h"

#include <string>

#include "platform/emulated/state_json.h"

namespace quib::platform::emulated {

// Reads and writes the disks document whole through the shared state helpers; default_disk only
// builds an object in memory, so a caller must put it into the document and write that back.
nlohmann::json read_disk_state(const std::filesystem::path& pc_dir) {
  return read_state_document(pc_dir, kDisksFile);
}

void write_disk_state(const std::filesystem::path& pc_dir, const nlohmann::json& doc) {
  write_state_document(pc_dir, kDisksFile, doc);
}

nlohmann::json default_disk(std::uint32_t number, std::string_view name) {
  nlohmann::json disk = nlohmann::json::object();
  disk["number"] = number;
  disk["name"] = name;
  disk["media"] = "SSD";
  disk["health"] = "Healthy";
  disk["operational"] = nlohmann::json::array({"OK"});
  // The zeros are a fixed prefix, not padding: number 1 ends in 000001, number 12 in 0000012.
  // Distinct numbers therefore give distinct ids.
  disk["pnpId"] = "SCSI\\DISK&VEN_QUIB&PROD_DISCO\\4&0&0&00000" + std::to_string(number);
  disk["letters"] = nlohmann::json::array();
  // Null means not reported, whereas 0 would read as a real measurement.
  for (const char* counter : {"temperature", "wear", "readErrors", "powerOnHours"}) {
    disk[counter] = nullptr;
  }
  disk["predictFailure"] = false;
  return disk;
}

}  // namespace quib::platform::emulated
