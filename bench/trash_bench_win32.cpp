// The trash bench in the Windows build: the floor through the Win32 file functions
// (CreateDirectoryW, MoveFileExW, RemoveDirectoryW), the listing's reference through SQLite's
// library, and the Win32 backend on the running system for each round, working in
// D:\quib-bench (the fixed data drive of the Wine rig, scripts/wine-env.sh).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <system_error>
#include <utility>

#include "platform/windows/windows_platform.h"
#include "trash_bench_host.h"

namespace quib::bench {
namespace {

constexpr const wchar_t* kDataDrive = L"D:\\";
constexpr const char* kBenchFolder = "D:\\quib-bench";

DWORD g_last_error = 0;

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Keeps the call's error for host_error.
bool checked(BOOL ok) {
  if (!ok) g_last_error = GetLastError();
  return ok != FALSE;
}

Clock::duration of_filetime(const FILETIME& time) {
  const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<std::uint64_t, std::ratio<1, 10'000'000>>(ticks));
}

}  // namespace

void prepare_host() { (void)platform::windows::prepare_process(); }

const char* host_intro() {
  return "Win32 backend, in D:\\quib-bench; floor: CreateDirectoryW + MoveFileExW per file, and "
         "back MoveFileExW + RemoveDirectoryW, on the same volume";
}

// Under Wine a round trip of 20,000 files takes about twenty minutes a round.
std::vector<std::int64_t> default_counts() { return {500, 5'000}; }

Clock::duration process_cpu_time() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  return of_filetime(kernel) + of_filetime(user);
}

// An unelevated program cannot flush a whole volume (FlushFileBuffers on it needs administrator
// rights): the wait after it must do.
void flush_host() {}

std::string host_join(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

bool host_make_folder(const std::string& path) {
  return checked(CreateDirectoryW(wide(path).c_str(), nullptr));
}

bool host_remove_folder(const std::string& path) {
  return checked(RemoveDirectoryW(wide(path).c_str()));
}

bool host_rename(const std::string& from, const std::string& to) {
  return checked(MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0));
}

bool host_write_new_file(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return checked(FALSE);
  DWORD written = 0;
  bool ok = checked(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                              nullptr)) &&
            written == text.size();
  return checked(CloseHandle(file)) && ok;
}

std::string host_error() {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, g_last_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  for (DWORD i = 0; i < n; ++i) {
    // The system's messages are plain text; what is not ASCII is dropped here.
    if (text[i] >= 0x20 && text[i] < 0x7f) message.push_back(static_cast<char>(text[i]));
  }
  if (text != nullptr) LocalFree(text);
  return message + " (os error " + std::to_string(g_last_error) + ")";
}

// The query's rows as `sqlite3 -json` writes them: one object per row, keyed by column name.
std::optional<std::string> reference_listing(const std::string& database, const char* query,
                                             Clock::duration& took) {
  auto start = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  auto failed = [&] {
    std::fprintf(stderr, "sqlite: %s\n", db != nullptr ? sqlite3_errmsg(db) : "sin conexión");
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return std::nullopt;
  };
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) != SQLITE_OK) {
    return failed();
  }
  auto rows = nlohmann::json::array();
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto row = nlohmann::json::object();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      auto& value = row[sqlite3_column_name(stmt, i)];
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          value = sqlite3_column_int64(stmt, i);
          break;
        case SQLITE_FLOAT:
          value = sqlite3_column_double(stmt, i);
          break;
        case SQLITE_NULL:
          break;
        default:
          value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  if (stepped != SQLITE_DONE) return failed();
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  std::string text = rows.empty() ? std::string() : rows.dump();
  took = Clock::now() - start;
  return text;
}

const char* reference_column() { return "SQLite"; }

const char* reference_phrase() {
  return "the same query through SQLite's library, its rows written as JSON";
}

std::optional<std::filesystem::path> make_bench_root() {
  if (GetFileAttributesW(kDataDrive) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr,
                 "D:\\: no such drive (run it on the Wine rig: bash scripts/wine-env.sh wine "
                 "build-windows/bin/trash_bench.exe)\n");
    return std::nullopt;
  }
  const std::filesystem::path root(kBenchFolder);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (ec || !std::filesystem::create_directory(root, ec)) {
    std::fprintf(stderr, "%s: %s\n", kBenchFolder, ec ? ec.message().c_str() : "ya existe");
    return std::nullopt;
  }
  return root;
}

// The round's folders on the running system: the data folder with a trash folder of its own
// beside it, and the database in a folder of its own.
std::unique_ptr<BenchMachine> open_bench_machine(const std::filesystem::path& round) {
  const std::string folder = round.string();
  QuibPlaces places;
  places.data = folder + "\\datos";
  places.database_folder = folder + "\\base";
  places.database = places.database_folder + "\\quib.db";
  places.profile_root = folder.substr(0, 3);
  places.folder_trash = trash::FolderTrash{places.data, folder + "\\papelera"};
  return std::make_unique<BenchMachine>(std::move(places),
                                        install_platform(platform::windows::make_platform()));
}

}  // namespace quib::bench
