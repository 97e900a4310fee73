// The organizer tests' PC: C: (the minimal PC) and a data drive D: with the library root
// D:\Biblioteca, an open database at C:\datos\quib.db and the clock fixed at 2025-03-01T12:00Z.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/time_text.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/pc_config.h"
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

  TestPc pc_;
  db::Database db_;
};

}  // namespace quib::test
