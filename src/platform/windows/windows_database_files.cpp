// The database files through SQLite's own Windows VFS in its long-path form ("win32-longpath"),
// which takes UTF-8 names and reaches them as "\\?\" paths, so that a database below a long
// folder opens as any other file does.
//
// A folder held for the connections of an elevated run (hold_folder) stays open, and SQLite's
// calls that reach a file by name (CreateFileW, DeleteFileW, GetFileAttributesW and
// GetFileAttributesExW, which the VFS lets a program replace) are answered for the files of that
// folder by NtCreateFile relative to the held handle, with FILE_OPEN_REPARSE_POINT: the name is
// looked up in the folder that was checked whatever its path names now, and a reparse point
// there (a symbolic link, a mount point, any other tag) is refused rather than followed. Every
// other name goes to the system's own call. SQLite's locking and shared memory work on the
// handles as before, so the database is shared with the user's processes as usual.
#include <windows.h>
#include <winternl.h>
#include <ntstatus.h>
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/win_files_internal.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// --- The held folders ------------------------------------------------------------------------

struct Held {
  std::wstring folder;  // its full path, without a "\\?\" prefix
  HANDLE handle = nullptr;
};

std::mutex& held_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Held>& held_folders() {
  static std::vector<Held> folders;
  return folders;
}

std::wstring without_prefix(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  return std::wstring(path);
}

bool same_text(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The held folder that holds the file `name` directly, and the file's name in it.
struct HeldName {
  HANDLE folder = nullptr;
  std::wstring name;
};

bool find_held(LPCWSTR path, HeldName& out) {
  if (path == nullptr) return false;
  const std::wstring full = without_prefix(path);
  const std::size_t cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut + 1 >= full.size()) return false;
  const std::wstring_view folder(full.data(), cut);
  std::lock_guard lock(held_mutex());
  for (const Held& held : held_folders()) {
    if (same_text(folder, held.folder)) {
      out.folder = held.handle;
      out.name = full.substr(cut + 1);
      return true;
    }
  }
  return false;
}

// --- SQLite's calls, answered through the held folder ----------------------------------------

using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
using DeleteFileWFn = BOOL(WINAPI*)(LPCWSTR);
using GetFileAttributesWFn = DWORD(WINAPI*)(LPCWSTR);
using GetFileAttributesExWFn = BOOL(WINAPI*)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);

CreateFileWFn system_create_file = nullptr;
DeleteFileWFn system_delete_file = nullptr;
GetFileAttributesWFn system_get_attributes = nullptr;
GetFileAttributesExWFn system_get_attributes_ex = nullptr;

ULONG nt_disposition_of(DWORD disposition) {
  switch (disposition) {
    case CREATE_NEW:
      return FILE_CREATE;
    case CREATE_ALWAYS:
      return FILE_OVERWRITE_IF;
    case OPEN_ALWAYS:
      return FILE_OPEN_IF;
    case TRUNCATE_EXISTING:
      return FILE_OVERWRITE;
    default:
      return FILE_OPEN;
  }
}

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  NTSTATUS status = 0;
  ULONG_PTR information = 0;
};

// NtCreateFile of the entry relative to the held folder, never following a reparse point at it.
Opened open_in(const HeldName& held, ACCESS_MASK access, ULONG share, ULONG disposition,
               ULONG options, ULONG attributes) {
  UNICODE_STRING uname;
  uname.Buffer = const_cast<PWSTR>(held.name.c_str());
  uname.Length = static_cast<USHORT>(held.name.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &uname, OBJ_CASE_INSENSITIVE, held.folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  Opened out;
  out.status = NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io,
                            nullptr, attributes, share, disposition,
                            options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                            nullptr, 0);
  if (NT_SUCCESS(out.status)) {
    out.handle = h;
    out.information = io.Information;
  }
  return out;
}

// Whether the opened entry is a reparse point (its tag is never followed here).
bool is_reparse(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return true;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void set_error_of(NTSTATUS status) { SetLastError(nt_error(status).code); }

HANDLE WINAPI held_create_file(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE template_file) {
  HeldName held;
  if (!find_held(path, held)) {
    return system_create_file(path, access, share, security, disposition, flags, template_file);
  }
  ULONG options = FILE_NON_DIRECTORY_FILE;
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0) {
    options |= FILE_DELETE_ON_CLOSE;
    access |= DELETE;
  }
  if ((flags & FILE_FLAG_WRITE_THROUGH) != 0) options |= FILE_WRITE_THROUGH;
  if ((flags & FILE_FLAG_RANDOM_ACCESS) != 0) options |= FILE_RANDOM_ACCESS;
  Opened opened = open_in(held, access, share, nt_disposition_of(disposition), options,
                          flags & 0xFFFF);
  if (!NT_SUCCESS(opened.status)) {
    set_error_of(opened.status);
    return INVALID_HANDLE_VALUE;
  }
  if (is_reparse(opened.handle)) {
    CloseHandle(opened.handle);
    SetLastError(kCantAccessFile);
    return INVALID_HANDLE_VALUE;
  }
  // As CreateFileW tells an existing file opened or overwritten by an "always" disposition.
  const bool existed = opened.information == FILE_OPENED || opened.information == FILE_OVERWRITTEN;
  SetLastError((disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) && existed
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return opened.handle;
}

BOOL WINAPI held_delete_file(LPCWSTR path) {
  HeldName held;
  if (!find_held(path, held)) return system_delete_file(path);
  // The entry itself goes, a link as itself.
  Opened opened = open_in(held, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0);
  if (!NT_SUCCESS(opened.status)) {
    set_error_of(opened.status);
    return FALSE;
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  const BOOL done =
      SetFileInformationByHandle(opened.handle, FileDispositionInfo, &gone, sizeof gone);
  const DWORD error = GetLastError();
  CloseHandle(opened.handle);
  SetLastError(done ? ERROR_SUCCESS : error);
  return done;
}

// The entry's own attributes and times, as GetFileAttributesExW gives them.
bool held_attributes(const HeldName& held, WIN32_FILE_ATTRIBUTE_DATA& data) {
  Opened opened = open_in(held, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          FILE_OPEN, 0, 0);
  if (!NT_SUCCESS(opened.status)) {
    set_error_of(opened.status);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL read = GetFileInformationByHandle(opened.handle, &info);
  const DWORD error = GetLastError();
  CloseHandle(opened.handle);
  if (!read) {
    SetLastError(error);
    return false;
  }
  data.dwFileAttributes = info.dwFileAttributes;
  data.ftCreationTime = info.ftCreationTime;
  data.ftLastAccessTime = info.ftLastAccessTime;
  data.ftLastWriteTime = info.ftLastWriteTime;
  data.nFileSizeHigh = info.nFileSizeHigh;
  data.nFileSizeLow = info.nFileSizeLow;
  SetLastError(ERROR_SUCCESS);
  return true;
}

DWORD WINAPI held_get_attributes(LPCWSTR path) {
  HeldName held;
  if (!find_held(path, held)) return system_get_attributes(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return held_attributes(held, data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

BOOL WINAPI held_get_attributes_ex(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
  HeldName held;
  if (level != GetFileExInfoStandard || !find_held(path, held)) {
    return system_get_attributes_ex(path, level, out);
  }
  return held_attributes(held, *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out)) ? TRUE : FALSE;
}

// Replaces SQLite's calls once for the process (its table of calls is shared by all its Windows
// VFSes); every name outside a held folder still reaches the system's own call.
void install_held_calls(sqlite3_vfs* vfs) {
  static std::once_flag once;
  std::call_once(once, [vfs] {
    system_create_file = reinterpret_cast<CreateFileWFn>(vfs->xGetSystemCall(vfs, "CreateFileW"));
    system_delete_file = reinterpret_cast<DeleteFileWFn>(vfs->xGetSystemCall(vfs, "DeleteFileW"));
    system_get_attributes =
        reinterpret_cast<GetFileAttributesWFn>(vfs->xGetSystemCall(vfs, "GetFileAttributesW"));
    system_get_attributes_ex =
        reinterpret_cast<GetFileAttributesExWFn>(vfs->xGetSystemCall(vfs, "GetFileAttributesExW"));
    vfs->xSetSystemCall(vfs, "CreateFileW", reinterpret_cast<sqlite3_syscall_ptr>(held_create_file));
    vfs->xSetSystemCall(vfs, "DeleteFileW", reinterpret_cast<sqlite3_syscall_ptr>(held_delete_file));
    vfs->xSetSystemCall(vfs, "GetFileAttributesW",
                        reinterpret_cast<sqlite3_syscall_ptr>(held_get_attributes));
    vfs->xSetSystemCall(vfs, "GetFileAttributesExW",
                        reinterpret_cast<sqlite3_syscall_ptr>(held_get_attributes_ex));
  });
}

// A folder held for the database's connections; it leaves the table when it goes.
class WindowsHeldFolder final : public HeldDatabaseFolder {
 public:
  explicit WindowsHeldFolder(std::unique_ptr<FolderHandle> folder) : folder_(std::move(folder)) {}
  ~WindowsHeldFolder() override {
    const HANDLE h = held_folder_handle(*folder_);
    std::lock_guard lock(held_mutex());
    std::erase_if(held_folders(), [&](const Held& held) { return held.handle == h; });
  }
  WindowsHeldFolder(const WindowsHeldFolder&) = delete;
  WindowsHeldFolder& operator=(const WindowsHeldFolder&) = delete;
  FolderHandle& folder() override { return *folder_; }

 private:
  std::unique_ptr<FolderHandle> folder_;
};

class WindowsDatabaseFiles final : public DatabaseFiles {
 public:
  sqlite3_vfs* vfs() override {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    sqlite3_vfs* found = sqlite3_vfs_find("win32-longpath");
    if (found == nullptr) found = sqlite3_vfs_find(nullptr);
    if (found != nullptr) install_held_calls(found);
    return found;
  }

  OsResult<std::unique_ptr<HeldDatabaseFolder>> hold_folder(std::string_view path) override {
    if (vfs() == nullptr) return fail(win_error(ERROR_NOT_SUPPORTED));
    auto folder = TRY(open_folder_walk(path, MissingFolders::Fail));
    // The folder as SQLite names its files: the full path the VFS makes of a database name.
    const std::wstring given = wide(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                    nullptr);
    if (length >= full.size()) {
      full.resize(length);
      length = GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    }
    if (length == 0) return fail(last_error());
    full.resize(length);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    const HANDLE h = held_folder_handle(*folder);
    {
      std::lock_guard lock(held_mutex());
      held_folders().push_back(Held{without_prefix(full), h});
    }
    return std::unique_ptr<HeldDatabaseFolder>(std::make_unique<WindowsHeldFolder>(std::move(folder)));
  }
};

}  // namespace

std::unique_ptr<DatabaseFiles> make_database_files() {
  return std::make_unique<WindowsDatabaseFiles>();
}

}  // namespace quib::platform::windows
