// The organizer tests' PC: C: (the minimal PC) and a data drive D: with the library root
// D:\Biblioteca, an open database at C:\datos\quib.db and the clock fixed at 2025-03-01T12:00Z.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/time_text.h"
#include "core/organizer/organizer_settings.h"
#include "core/trash/trash_context.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {

inline constexpr const char* kOrganizerRoot = "D:\\Biblioteca";
inline constexpr const char* kOrganizerDbPath = "C:\\datos\\quib.db";

inline void add_organizer_data_drive(platform::emulated::PcConfig& config) {
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.type = platform::DriveType::Fixed;
  d.label = "Datos";
  d.serial = 0x0D0D0D0D;
  d.total_bytes = 512ULL << 30;
  d.free_bytes = 400ULL << 30;
  config.drives.push_back(d);
}

class OrganizerFixture : public ::testing::Test {
 protected:
  OrganizerFixture()
      : pc_([](platform::emulated::PcConfig& config) {
          add_organizer_data_drive(config);
          config.time_zone = "Europe/Madrid";
        }) {}

  void SetUp() override {
    pc_.pc().set_fixed_clock(*parse_rfc3339("2025-03-01T12:00:00Z"));
    pc_.mkdirs("C:\\datos");
    pc_.mkdirs(kOrganizerRoot);
    auto opened = db::open_database(kOrganizerDbPath);
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::move(*opened);
    exec(db_, std::string("INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, '") +
                  kOrganizerRoot + "', '2025-01-01T00:00:00Z')");
  }

  static constexpr const char* kNow = "2025-03-01T12:00:00Z";

  // Writes a file whose creation and last write lie `age` before the fixed now.
  void put(const std::string& path, std::string_view content, std::chrono::seconds age) {
    pc_.write(path, content);
    const auto at = std::chrono::time_point_cast<platform::FileDuration>(*parse_rfc3339(kNow) - age);
    ASSERT_TRUE(os().files().set_times(path, at, at, at)) << path;
  }
  void put_old(const std::string& path, std::string_view content = "x") {
    put(path, content, std::chrono::hours(1));
  }

  // The real Target's configuration with these input folders registered.
  organizer::OrganizerConfig config(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
      pc_.mkdirs(input);
      EXPECT_TRUE(organizer::add_input_folder_row(db_, input));
    }
    auto loaded = organizer::load_organizer_config(db_, organizer::Target::real);
    EXPECT_TRUE(loaded);
    return *loaded;
  }

  trash::TrashContext context() {
    auto opened = trash::open_trash(db_);
    if (!opened) ADD_FAILURE() << opened.error().text();
    return std::move(*opened);
  }

  // Every entry below the folder (links as entries), as paths below it, in listing order.
  std::vector<std::string> tree(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> out;
    auto entries = os().files().list(folder);
    if (!entries) return out;
    for (const auto& entry : *entries) {
      const std::string below = prefix.empty() ? entry.name : prefix + "\\" + entry.name;
      out.push_back(below);
      if (entry.stat.is_directory() && !entry.stat.is_name_surrogate()) {
        auto deeper = tree(folder + "\\" + entry.name, below);
        out.insert(out.end(), deeper.begin(), deeper.end());
      }
    }
    return out;
  }

  TestPc pc_;
  db::Database db_;
};

}  // namespace quib::test
