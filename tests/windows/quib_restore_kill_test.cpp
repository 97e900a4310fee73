// quib.exe killed in the middle of a restore, on real files under Wine: a batch of files sent to
// the trash is restored through quib.exe's command-line mode, the process is ended with
// TerminateProcess between two moves, and the next start (quib-web.exe, the same start-up
// without a browser) recovers the journal. No file is lost or left twice at any point, and the
// restore then finishes.
//
// quib.exe carries no test hook, so the test watches the files: it kills the process once the
// chosen file is back at its place. The kill then lands after that move, anywhere before the
// end; the checks hold wherever it lands.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/recovery.h"
#include "core/trash/send_to_trash.h"
#include "core/trash/trash_context.h"
#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib {
namespace {

using namespace std::chrono_literals;

constexpr int kFiles = 300;

// A program of the build (beside the test binary) started with its output thrown away.
class Program {
 public:
  Program(const std::string& name, const std::vector<std::string>& args) {
    const std::string self = test::self_executable();
    const std::string exe = self.substr(0, self.find_last_of('\\') + 1) + name;
    ParameterBuilder builder;
    builder.quoted(exe);
    for (const auto& arg : args) builder.quoted(arg);
    std::wstring line = platform::windows::wide(builder.build().value_or(""));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    nul_ = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul_;
    si.hStdOutput = nul_;
    si.hStdError = nul_;
    PROCESS_INFORMATION pi{};
    const std::wstring program = platform::windows::wide(exe);
    const std::wstring folder = platform::windows::wide(exe.substr(0, exe.find_last_of('\\') + 1));
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.c_str(), &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    } else {
      ADD_FAILURE() << "CreateProcessW " << exe << ": " << GetLastError();
    }
  }
  ~Program() {
    kill();
    if (process_ != nullptr) CloseHandle(process_);
    if (nul_ != INVALID_HANDLE_VALUE) CloseHandle(nul_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }
  // TerminateProcess, as the system ends a program; its exit code then.
  DWORD kill() {
    if (running()) TerminateProcess(process_, 137);
    return wait(60s).value_or(STILL_ACTIVE);
  }
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) {
    if (process_ == nullptr) return std::nullopt;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE nul_ = INVALID_HANDLE_VALUE;
};

class QuibExeRestoreKill : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = machine_.data_drive();
    if (!data) GTEST_SKIP() << "the machine has no data drive D:";
    auto roaming = os().env().known_folder(platform::KnownFolder::RoamingAppData);
    ASSERT_TRUE(roaming) << roaming.error().message;
    data_folder_ = *roaming + "\\app.quib.desktop";
    db_path_ = data_folder_ + "\\quib.db";
    (void)trash::remove_path(data_folder_);
    (void)trash::remove_path("E:\\.quib");
    folder_ = machine_.scratch_on(*data) + "\\Fotos";
    for (int i = 0; i < kFiles; ++i) machine_.write(file(i), content(i));
  }
  void TearDown() override {
    (void)trash::remove_path(data_folder_);
    (void)trash::remove_path("E:\\.quib");
  }

  std::string file(int i) const { return folder_ + "\\f" + std::to_string(i) + ".txt"; }
  // 64 KiB each: every restore copies data across drives.
  static std::string content(int i) {
    return "contenido " + std::to_string(i) + std::string(64 * 1024, '.');
  }

  // The default database (the one quib.exe and quib-web.exe start with), made with the library
  // root D:\ and every file sent through the core to the trash of E: (D:'s redirection), so that
  // each restore is a copy across drives, long enough for the kill to land inside a batch; the
  // ids of the trash entries.
  std::string send_all() {
    machine_.mkdirs(data_folder_);
    auto db = db::open_database(db_path_);
    if (!db) {
      ADD_FAILURE() << db.error().text();
      return "";
    }
    test::exec(*db, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\\', "
                    "'2025-01-01T00:00:00Z')");
    auto ctx = trash::open_trash(*db);
    if (!ctx) {
      ADD_FAILURE() << ctx.error().text();
      return "";
    }
    trash::redirect_trash(*ctx, "D:\\", "E:\\.quib\\papelera");
    auto run = trash::start_run(*ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) paths.push_back(file(i));
    for (const auto& sent : trash::send_many_to_trash(*ctx, *run, paths, "Prueba")) {
      EXPECT_TRUE(sent) << sent.error().text();
    }
    std::string ids;
    for (const auto& row : test::query_rows(*db, "SELECT id FROM papelera ORDER BY id")) {
      ids += (ids.empty() ? "" : ",") + row[0];
    }
    return ids;
  }

  struct Count {
    int home = 0;
    int in_trash = 0;
    std::vector<int> both;  // whole at its place and in the trash
  };
  // Every file is whole at its place or in the trash with a live row, never neither. Whole at
  // both only where the journal says so, for at most one file: the restore that was cut, whose
  // action is `both_state` ("pendiente" before recovery; "fallida" after it, with the text that
  // asks the user which to keep). A copy across drives cut after it was complete and before the
  // trash item was set aside leaves two whole copies, and recovery then touches neither.
  Count each_file_once(const std::string& both_state) {
    Count count;
    auto db = db::open_database(db_path_);
    if (!db) {
      ADD_FAILURE() << db.error().text();
      return count;
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = file(i);
      auto live = test::query_rows(
          *db, "SELECT ruta_en_papelera FROM papelera WHERE restaurado_en IS NULL AND "
               "eliminado_en IS NULL AND ruta_original = '" + path + "'");
      const bool home = machine_.exists(path) && machine_.read(path) == content(i);
      const bool trashed = live.size() == 1 && machine_.exists(live[0][0]) &&
                           machine_.read(live[0][0]) == content(i);
      EXPECT_TRUE(home || trashed) << path << " is lost";
      count.home += home ? 1 : 0;
      count.in_trash += trashed ? 1 : 0;
      if (!home || !trashed) continue;
      count.both.push_back(i);
      const std::string expected_error =
          both_state == "pendiente"
              ? "NULL"
              : "Se interrumpió (Quib se cerró o el PC se apagó): está en los dos sitios; revisa "
                "cuál conservar";
      EXPECT_EQ(test::query_rows(*db, "SELECT estado, IFNULL(error, 'NULL') FROM acciones WHERE "
                                      "tipo = 'restaurar' AND ruta_origen = '" + live[0][0] + "'"),
                (test::Rows{{both_state, expected_error}}))
          << path << " is whole at its place and in the trash";
    }
    EXPECT_LE(count.both.size(), 1u);
    return count;
  }

  std::string pending() {
    auto db = db::open_database(db_path_);
    if (!db) return "(" + db.error().text() + ")";
    return test::scalar(*db, "SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'");
  }

  test::TestMachine machine_;
  std::string data_folder_;
  std::string db_path_;
  std::string folder_;
};

// Killed once the first files are back, and later, past the size of a batch of the core.
TEST_F(QuibExeRestoreKill, AKilledRestoreLosesNothingAndTheNextStartRecovers) {
  const int batch = static_cast<int>(trash::kTrashBatchSize);
  for (int back : {3, batch + 3}) {
    SCOPED_TRACE(testing::Message() << "killed once f" << back - 1 << ".txt is back");
    (void)trash::remove_path(data_folder_);
    (void)trash::remove_path("E:\\.quib");
    for (int i = 0; i < kFiles; ++i) {
      if (!machine_.exists(file(i))) machine_.write(file(i), content(i));
    }
    const std::string ids = send_all();
    ASSERT_FALSE(ids.empty());
    ASSERT_EQ(each_file_once("").in_trash, kFiles);

    {
      Program restore("quib.exe", {"--restaurar-papelera", ids, "--db", db_path_});
      const auto give_up = std::chrono::steady_clock::now() + 120s;
      while (restore.running() && !machine_.exists(file(back - 1)) &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      ASSERT_TRUE(restore.running()) << "quib.exe ended before the kill: "
                                     << restore.wait(0ms).value_or(STILL_ACTIVE);
      EXPECT_EQ(restore.kill(), 137u);
    }
    const Count cut = each_file_once("pendiente");
    EXPECT_GE(cut.home, back);
    EXPECT_LT(cut.home, kFiles);
    // The restore with administrator rights journals one entry at a time: the one that was cut
    // short has its intent written, not closed (none when the kill fell between two entries).
    const std::string cut_pending = pending();
    EXPECT_TRUE(cut_pending == "0" || cut_pending == "1") << cut_pending;
    std::printf("quib.exe killed with %d of %d files back (%zu of them also in the trash) and %s "
                "actions pending\n",
                cut.home, kFiles, cut.both.size(), cut_pending.c_str());

    {
      // The next start: the start-up recovery runs on its own thread while the server answers.
      Program next("quib-web.exe", {"--port", "0"});
      const auto give_up = std::chrono::steady_clock::now() + 120s;
      while (next.running() && pending() != "0" && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_TRUE(next.running()) << "quib-web.exe ended: " << next.wait(0ms).value_or(0);
      EXPECT_EQ(pending(), "0");
    }
    const Count recovered = each_file_once("fallida");
    EXPECT_EQ(recovered.home, cut.home);
    EXPECT_EQ(recovered.both, cut.both);
    EXPECT_EQ(recovered.home + recovered.in_trash, kFiles + static_cast<int>(recovered.both.size()));

    // What stayed in the trash comes back with the next restore, once.
    auto rest = test::run_to_end({test::self_executable().substr(
                                      0, test::self_executable().find_last_of('\\') + 1) +
                                      "quib.exe",
                                  "--restaurar-papelera", ids, "--db", db_path_},
                                 {}, 120s);
    ASSERT_TRUE(rest);
    // The entries restored before the kill are no longer in the trash: they count as failed.
    EXPECT_EQ(rest->code, 2) << rest->err;
    const Count finished = each_file_once("fallida");
    EXPECT_EQ(finished.home, kFiles);
    EXPECT_TRUE(finished.both.empty());
    // Only the copy left to the user comes back beside the one at its place.
    for (int i = 0; i < kFiles; ++i) {
      const bool left_to_the_user = !recovered.both.empty() && recovered.both[0] == i;
      EXPECT_EQ(machine_.exists(folder_ + "\\f" + std::to_string(i) + " (2).txt"),
                left_to_the_user)
          << i;
    }
  }
}

}  // namespace
}  // namespace quib
