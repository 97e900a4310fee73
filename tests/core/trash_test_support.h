// The small PCs of the guard, file and trash tests: the minimal PC with a data drive D: and a
// second data drive E:, and helpers to read the journal's rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trash/journal.h"
#include "core/trash_journal_support.h"
#include "core/trash/trash_context.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_config.h"
#include "platform/emulated/pc_seed.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib::test {

inline constexpr std::uint64_t kTestGiB = 1024ull * 1024 * 1024;

struct DriveOptions {
  bool e_read_only = false;
};

// Adds D: (fixed, 400 GiB free) and E: (fixed, 30 GiB free) to the minimal PC.
inline void add_data_drives(platform::emulated::PcConfig& config, DriveOptions options = {}) {
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.type = platform::DriveType::Fixed;
  d.label = "Datos";
  d.serial = 0x1B2C3D4E;
  d.total_bytes = 1024 * kTestGiB;
  d.free_bytes = 400 * kTestGiB;
  config.drives.push_back(d);
  platform::emulated::DriveConfig e;
  e.letter = 'E';
  e.type = platform::DriveType::Fixed;
  e.label = "Extra";
  e.serial = 0x0E0E0E0E;
  e.total_bytes = 64 * kTestGiB;
  e.free_bytes = 30 * kTestGiB;
  e.read_only = options.e_read_only;
  config.drives.push_back(e);
}

// Holds the file open from another process, as a program using it would, until the holder is
// dropped. ("hold_file" is the helper of support/hold_helper.cpp.)
inline std::unique_ptr<HelperProcess> hold_open(TestPc& pc, std::string_view win_path) {
  auto holder = std::make_unique<HelperProcess>(
      "hold_file", std::vector<std::string>{pc.host(win_path).string()});
  EXPECT_EQ(holder->read_line().value_or("(nothing)"), "holding") << win_path;
  return holder;
}

// The photo and video folder types that every Windows has, which Explorer's sort starts from.
inline void add_windows_folder_types() {
  ASSERT_TRUE(platform::emulated::write_windows_folder_types(os().registry()));
}

// A small PC (C:, D:, E:) with an open quib.db, the library root D:\ and a fixed clock.
class TrashFixture : public ::testing::Test, protected TrashJournalHelpers {
 protected:
  explicit TrashFixture(DriveOptions options = {})
      : pc_([options](auto& config) { add_data_drives(config, options); }) {
    pc_.pc().set_fixed_clock(test_time());
    pc_.mkdirs("C:\\Users\\usuario\\AppData\\Roaming\\Quib");
    auto opened = db::open_database(kDbPath);
    if (!opened) ADD_FAILURE() << opened.error().text();
    db_ = std::move(*opened);
    exec(db_,
         "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', "
         "'2025-01-01T00:00:00Z')");
  }

  static constexpr const char* kDbPath = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";

  db::Database& journal_db() override { return db_; }

  TestPc pc_;
  db::Database db_;
};

// What a helper process needs to act on a PC's trash: the PC of the folder `pc_dir` installed as
// the platform, its fault switches, the database at `db_path` and the trash opened over it.
// `code` is 0 once all stands, else the helper's exit code for the step that failed: 3 (the
// PC), 4 (the database) or 5 (the trash).
class HelperTrash : public HelperTrashState {
 public:
  HelperTrash(const std::string& pc_dir, const char* db_path) {
    auto opened = platform::emulated::EmulatedPlatform::open(pc_dir);
    if (!opened) return;
    faults_ = &(*opened)->faults();
    install_platform(std::move(*opened));
    code = open(db_path);
  }
  HelperTrash(const HelperTrash&) = delete;
  HelperTrash& operator=(const HelperTrash&) = delete;

  int code = 3;
  platform::emulated::FaultInjector& faults() { return *faults_; }

 private:
  platform::emulated::FaultInjector* faults_ = nullptr;
};

}  // namespace quib::test
