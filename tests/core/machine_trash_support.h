// The trash scenarios on the test machine of either backend (the emulated PC, or real files
// under Wine's drives): an open quib.db in a scratch folder, the data drive's root as the library
// root, a fixed clock, and fresh folders for the user's files on the data drive and below the
// profile's Pictures. The drives' own trash folders (<root>\.quib) and the local trash are shared
// by every process on a real machine: the fixture empties them before and after each case, and
// the Windows test list runs these cases one at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths/app_folders.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash_journal_support.h"
#include "core/trash/trash_context.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib::test {

// The trash folders that a case on a real machine may have filled.
inline std::vector<std::string> machine_trash_folders() {
  return {"C:\\.quib", "D:\\.quib", "E:\\.quib", paths::local_trash_folder(),
          paths::test_copy_dir()};
}

inline void empty_machine_trashes() {
  for (const std::string& folder : machine_trash_folders()) (void)trash::remove_path(folder);
}

class MachineTrashFixture : public ::testing::Test, protected TrashJournalHelpers {
 protected:
  MachineTrashFixture() {
    machine_.set_fixed_clock(test_time());
    empty_machine_trashes();
    db_path_ = machine_.scratch() + "\\quib.db";
    auto opened = db::open_database(db_path_);
    if (!opened) ADD_FAILURE() << opened.error().text();
    db_ = std::move(*opened);
    exec(db_,
         "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', "
         "'2025-01-01T00:00:00Z')");
    if (auto data = machine_.data_drive()) d_ = machine_.scratch_on(*data);
    if (auto removable = machine_.removable_drive()) e_ = machine_.scratch_on(*removable);
    auto pictures = os().env().known_folder(platform::KnownFolder::Pictures);
    if (pictures) pictures_ = machine_.scratch_on(TestDrive{*pictures + "\\", "", 0});
  }
  ~MachineTrashFixture() override { empty_machine_trashes(); }

  void SetUp() override {
    if (!machine_.data_drive() || !machine_.removable_drive()) {
      GTEST_SKIP() << "the machine has no data drive D: and removable drive E:";
    }
    ASSERT_FALSE(pictures_.empty()) << "no Pictures folder";
  }

  db::Database& journal_db() override { return db_; }

  // Holds the file open from another process, as a program using it would, until the holder is
  // dropped. ("hold_file" is the helper of support/hold_helper.cpp.)
  std::unique_ptr<HelperProcess> hold_open(std::string_view path) {
    auto holder = std::make_unique<HelperProcess>(
        "hold_file", std::vector<std::string>{machine_.host(path).string()});
    EXPECT_EQ(holder->read_line().value_or("(nothing)"), "holding") << path;
    return holder;
  }

  // On a real machine that makes no link of the kind (Wine's junctions fail with 50, its
  // symbolic links are reported made and are not there): what it answered, for the skip.
  std::optional<std::string> links_missing(bool junction) {
    if (kEmulatedMachine) return std::nullopt;
    const std::string link = machine_.scratch() + "\\enlace";
    auto made = junction ? os().files().create_junction(link, d_)
                         : os().files().create_symbolic_link(link, d_, platform::LinkKind::Directory);
    if (made) {
      (void)os().files().remove_directory(link);
      return std::nullopt;
    }
    return std::string(junction ? "junction" : "symbolic link") + ": " + made.error().message +
           " (" + std::to_string(made.error().code) + ")";
  }

  TestMachine machine_;
  std::string db_path_;
  db::Database db_;
  std::string d_;         // a fresh folder on the data drive D:
  std::string e_;         // a fresh folder on the removable drive E:
  std::string pictures_;  // a fresh folder below the profile's Pictures, on the system drive
};

// What a helper process needs to act on the machine's trash: the machine of the test installed
// as the platform (TestMachine::helper_env), the database at `db_path` and the trash opened over
// it. `code` is 0 once all stands, else the helper's exit code for the step that failed: 3 (the
// machine), 4 (the database) or 5 (the trash).
class HelperMachineTrash : public HelperTrashState {
 public:
  explicit HelperMachineTrash(const std::string& db_path) {
    if (install_machine_from_environment()) code = open(db_path);
  }
  HelperMachineTrash(const HelperMachineTrash&) = delete;
  HelperMachineTrash& operator=(const HelperMachineTrash&) = delete;

  int code = 3;
};

}  // namespace quib::test
