// The small PC of the disk backup's tests: the minimal PC with a fixed data drive D: holding
// the library root D:\Biblioteca and a removable disk E: «Copias» (NTFS, 64 GiB, 30 GiB free),
// quib.db at the default path (%APPDATA%\app.quib.desktop\quib.db) and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drives.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {

inline constexpr std::uint64_t kBackupGiB = 1024ull * 1024 * 1024;
inline constexpr const char* kBackupDbPath =
    "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
inline constexpr const char* kLibrary = "D:\\Biblioteca";
inline constexpr const char* kCopyRoot = "E:\\Copia de seguridad";
inline constexpr const char* kDiskSerial = "E5E5E5E5";
inline constexpr const char* kMirrorMarker = ".quib-copia";

inline void add_backup_drives(platform::emulated::PcConfig& config) {
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.type = platform::DriveType::Fixed;
  d.label = "Datos";
  d.serial = 0x1B2C3D4E;
  d.total_bytes = 1024 * kBackupGiB;
  d.free_bytes = 400 * kBackupGiB;
  config.drives.push_back(d);
  platform::emulated::DriveConfig e;
  e.letter = 'E';
  e.type = platform::DriveType::Removable;
  e.label = "Copias";
  e.serial = 0xE5E5E5E5;
  e.total_bytes = 64 * kBackupGiB;
  e.free_bytes = 30 * kBackupGiB;
  config.drives.push_back(e);
}

// 2026-03-07T03:15:00Z: 04:15 on the PC's clock (Madrid).
inline std::chrono::system_clock::time_point backup_test_time() {
  using namespace std::chrono;
  return sys_days{year{2026} / March / 7} + hours{3} + minutes{15};
}

class BackupFixture : public ::testing::Test {
 protected:
  BackupFixture() : pc_(add_backup_drives) {
    pc_.pc().set_fixed_clock(backup_test_time());
    pc_.mkdirs("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop");
    pc_.mkdirs(kLibrary);
    pc_.mkdirs("E:\\");
    auto opened = db::open_database(kBackupDbPath);
    if (!opened) ADD_FAILURE() << opened.error().text();
    db_ = std::move(*opened);
    exec(db_, std::string("INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, '") +
                  kLibrary + "', '2025-01-01T00:00:00Z')");
  }

  // The drive as the drive list gives it now.
  core::DriveInfo drive(char letter) {
    for (core::DriveInfo& d : core::all_drives()) {
      if (d.letter[0] == letter) return d;
    }
    ADD_FAILURE() << "no drive " << letter;
    return {};
  }
  void edit_drive(char letter, const std::function<void(platform::emulated::DriveConfig&)>& change) {
    pc_.edit([&](platform::emulated::PcConfig& config) { change(*config.drive(letter)); });
  }

  void set(const std::string& key, const std::string& value) {
    exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('" + key + "', '" + value +
                  "') ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
  }
  std::optional<std::string> setting(const std::string& key) {
    auto found = query_rows(db_, "SELECT valor FROM ajustes WHERE clave = '" + key + "'");
    if (found.empty()) return std::nullopt;
    return found[0][0];
  }
  // One indexed file of `bytes` in the library: what the copy's estimate counts.
  void index_library_file(std::uint64_t bytes) {
    exec(db_, std::string("INSERT INTO archivos (ruta, tamano, visto_en) VALUES ('") + kLibrary +
                  "\\v.mp4', " + std::to_string(bytes) + ", '2026-01-01T00:00:00Z')");
  }
  // What Windows reports of the disk that holds E: ("Healthy", "Unhealthy"); the next look at
  // the disks probes them afresh.
  void set_copy_disk_health(std::string_view health) {
    auto disk = platform::emulated::default_disk(1, "Copias USB");
    disk["health"] = std::string(health);
    disk["letters"] = nlohmann::json::array({"E:"});
    nlohmann::json doc = nlohmann::json::object();
    doc["disks"] = nlohmann::json::array({disk});
    platform::emulated::write_disk_state(pc_.dir(), doc);
    set("salud_sondeo", "");
  }
  // Registers E: as the backup disk.
  void register_disk() {
    set("disco_copia", std::string(R"({"serial":")") + kDiskSerial +
                           R"(","label":"Copias","sizeGb":64,"registeredAt":"2026-01-01T00:00:00Z","rejected":[]})");
  }

  // Makes E:'s copy root one that an earlier copy made (its marker in place).
  void own_copy_root() { pc_.write(std::string(kCopyRoot) + "\\" + kMirrorMarker, "Quib\r\n"); }

  // Writes a file with `content` and the last-write time `modified`.
  void file(const std::string& path, std::string_view content,
            std::chrono::system_clock::time_point modified) {
    pc_.write(path, content);
    set_modified(path, modified);
  }
  void set_modified(const std::string& path, std::chrono::system_clock::time_point modified) {
    auto when = std::chrono::time_point_cast<platform::FileDuration>(modified);
    ASSERT_TRUE(os().files().set_times(path, std::nullopt, std::nullopt, when)) << path;
  }
  // A file of `bytes` bytes that takes no room on the host (sparse).
  void sized(const std::string& path, std::uint64_t bytes) {
    pc_.write(path, "");
    std::filesystem::resize_file(pc_.host(path), bytes);
  }

  // Every file below a Windows folder with its content, as "relative path=content" lines in
  // byte order: the tree check of the mirror.
  std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> out;
    const std::filesystem::path base = pc_.host(folder);
    if (!std::filesystem::exists(base)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      if (entry.is_symlink()) continue;
      if (!entry.is_regular_file()) continue;
      std::string relative = entry.path().lexically_relative(base).string();
      // The copy root's marker is checked where it matters, not in every tree.
      if (relative == kMirrorMarker) continue;
      for (char& c : relative) {
        if (c == '/') c = '\\';
      }
      out.push_back(relative + "=" + pc_.read(folder + "\\" + relative));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> folders(const std::string& folder) {
    std::vector<std::string> out;
    const std::filesystem::path base = pc_.host(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        std::string relative = entry.path().lexically_relative(base).string();
        for (char& c : relative) {
          if (c == '/') c = '\\';
        }
        out.push_back(relative);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  Rows rows(const std::string& query) { return query_rows(db_, query); }

  TestPc pc_;
  db::Database db_;
};

}  // namespace quib::test
