// The small PCs of the space-freeing steps: the trash tests' PC (C:, D:, E:, library root D:\)
// with drive sizes set per test, settings written directly and the pass report to add to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/maintenance/pass_report.h"
#include "core/trash_test_support.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"

namespace quib::test {

inline constexpr const char* kProfile = "C:\\Users\\usuario";

class SpaceFixture : public TrashFixture {
 protected:
  // Sets a drive's total and free bytes (and kind), adding it when it is missing.
  void set_drive(char letter, std::uint64_t total, std::uint64_t free,
                 platform::DriveType type = platform::DriveType::Fixed) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::DriveConfig* drive = config.drive(letter);
      if (drive == nullptr) {
        platform::emulated::DriveConfig added;
        added.letter = letter;
        added.serial = static_cast<std::uint32_t>(letter);
        config.drives.push_back(added);
        drive = &config.drives.back();
      }
      drive->type = type;
      drive->total_bytes = total;
      drive->free_bytes = free;
    });
    pc_.mkdirs(std::string(1, letter) + ":\\");
  }
  void remove_drive(char letter) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      std::erase_if(config.drives, [&](const auto& d) { return d.letter == letter; });
    });
  }

  void set(const std::string& key, const std::string& value) {
    exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('" + key + "', '" + value +
                  "') ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
  }
  std::optional<std::string> setting(const std::string& key) {
    auto found = rows("SELECT valor FROM ajustes WHERE clave = '" + key + "'");
    if (found.empty()) return std::nullopt;
    return found[0][0];
  }

  // A file of `bytes` bytes that takes no room on the host (sparse).
  void write_sized(const std::string& path, std::uint64_t bytes) {
    pc_.write(path, "");
    std::filesystem::resize_file(pc_.host(path), bytes);
  }
  // Sets the last-write time of the item and of everything below it (links left alone).
  // Written as the PC's maker, since Windows' own folders are among them.
  void set_modified_tree(const std::string& path, std::chrono::system_clock::time_point at) {
    SetupRights setup(pc_.pc());
    auto stat = os().files().stat(path, platform::Follow::NoLinks);
    if (!stat || stat->is_name_surrogate()) return;
    if (stat->is_directory()) {
      for (const auto& entry : os().files().list(path).value_or(std::vector<platform::DirEntry>{})) {
        set_modified_tree(path + "\\" + entry.name, at);
      }
    }
    auto when = std::chrono::time_point_cast<platform::FileDuration>(at);
    if (!os().files().set_times(path, std::nullopt, std::nullopt, when)) {
      ADD_FAILURE() << "set_times " << path;
    }
  }

  // The runs of the journal as "descripcion" rows, in id order.
  Rows runs() { return rows("SELECT descripcion FROM ejecuciones WHERE id < 9000 ORDER BY id"); }

  maintenance::PassReport report_;
};

}  // namespace quib::test
