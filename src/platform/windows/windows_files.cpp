// Files and folders through the Win32 file functions, every path as a "\\?\" path.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/win_path.h"
#include "platform/listing_names.h"
#include "platform/windows/win_files_internal.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// The reparse data of junctions and symbolic links, which mingw-w64's user-mode headers lack:
// the header of REPARSE_DATA_BUFFER followed by the mount-point or symbolic-link form.
struct ReparseHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
};
struct MountPointData {
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  // WCHAR path_buffer[] follows
};
struct SymlinkData {
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  ULONG flags;  // kSymlinkRelative
  // WCHAR path_buffer[] follows
};
constexpr ULONG kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE
constexpr std::size_t kMaxReparseBytes = 16 * 1024;

// The error of an open of `path` that failed with `error`. A path on a drive that does not
// exist is a missing path (3), as Windows answers, where some systems say 2.
OsError open_error(std::string_view path, DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND) {
    if (auto read = winpath::read_as_win32(path); read && read->drive != 0) {
      const wchar_t root[] = {static_cast<wchar_t>(read->drive), L':', L'\\', L'\0'};
      if (GetFileAttributesW(root) == INVALID_FILE_ATTRIBUTES) error = ERROR_PATH_NOT_FOUND;
    }
  }
  return win_error(error);
}

OsResult<Handle> open_path(std::string_view path, DWORD access, DWORD flags,
                           DWORD share = kShareAll, DWORD disposition = OPEN_EXISTING) {
  const std::wstring wpath = TRY(long_path(path));
  Handle h(CreateFileW(wpath.c_str(), access, share, nullptr, disposition,
                       flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(open_error(path, GetLastError()));
  return h;
}

DWORD follow_flags(Follow follow) {
  return follow == Follow::NoLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
}

class WindowsFileHandle final : public FileHandle {
 public:
  explicit WindowsFileHandle(Handle h, std::optional<FILETIME> keep_access = std::nullopt)
      : h_(std::move(h)), keep_access_(keep_access) {}
  ~WindowsFileHandle() override { put_back_last_access(h_.get(), keep_access_); }
  WindowsFileHandle(const WindowsFileHandle&) = delete;
  WindowsFileHandle& operator=(const WindowsFileHandle&) = delete;

  OsResult<std::size_t> read(std::span<std::byte> buffer) override {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(h_.get(), buffer.data(), want, &n, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return 0;
      return fail(last_error());
    }
    return n;
  }

  OsResult<void> write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
      if (!WriteFile(h_.get(), data.data() + done, chunk, &n, nullptr)) return fail(last_error());
      if (n == 0) return fail(win_error(ERROR_DISK_FULL));
      done += n;
    }
    return {};
  }

  OsResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    const DWORD method = from == SeekFrom::Begin ? FILE_BEGIN
                         : from == SeekFrom::Current ? FILE_CURRENT
                                                     : FILE_END;
    if (!SetFilePointerEx(h_.get(), distance, &position, method)) return fail(last_error());
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  OsResult<std::uint64_t> size() override {
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(h_.get(), &n)) return fail(last_error());
    return static_cast<std::uint64_t>(n.QuadPart);
  }

  OsResult<void> set_size(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(h_.get(), FileEndOfFileInfo, &info, sizeof info)) {
      return fail(last_error());
    }
    return {};
  }

  OsResult<void> flush() override {
    if (!FlushFileBuffers(h_.get())) return fail(last_error());
    return {};
  }

  OsResult<FileInformation> information() override { return information_of_handle(h_.get()); }

  OsResult<void> set_times(std::optional<FileTime> created, std::optional<FileTime> accessed,
                           std::optional<FileTime> modified) override {
    FILETIME c{};
    FILETIME a{};
    FILETIME m{};
    if (created) c = filetime_of(*created);
    if (accessed) a = filetime_of(*accessed);
    if (modified) m = filetime_of(*modified);
    if (!SetFileTime(h_.get(), created ? &c : nullptr, accessed ? &a : nullptr,
                     modified ? &m : nullptr)) {
      return fail(last_error());
    }
    // Some systems report a creation time set and keep the old one (Wine, on host file systems
    // that cannot set it): the time is read back. Two seconds cover the coarsest file system.
    if (created) {
      if (auto st = stat_of_handle(h_.get())) {
        const auto apart = st->created > *created ? st->created - *created : *created - st->created;
        if (apart > std::chrono::seconds(2)) return fail(win_error(ERROR_NOT_SUPPORTED));
      }
    }
    return {};
  }

  OsResult<std::string> owner_sid() override { return owner_of_handle(h_.get()); }

 private:
  Handle h_;
  std::optional<FILETIME> keep_access_;
};

// The open item's final path as a Windows path.
OsResult<std::string> final_of(HANDLE h) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(last_error());
    if (n < buffer.size()) {
      buffer.resize(n);
      return windows_path_of(buffer);
    }
    buffer.assign(n + 1, L'\0');
  }
  return fail(win_error(ERROR_FILENAME_EXCED_RANGE));
}

// Whether the open item's final path (GetFinalPathNameByHandleW) is the path as spelt: true
// exactly when no folder on the way is a link and every name is in its stored spelling.
bool reached_as_spelt(std::string_view path, HANDLE h) {
  auto final_path = final_of(h);
  if (!final_path) return false;
  auto spelt = long_path(path);
  return spelt && windows_path_of(*spelt) == *final_path;
}

class WindowsFiles final : public FileSystem {
 public:
  OsResult<FileStat> stat(std::string_view path, Follow follow) override {
    Handle h = TRY(open_path(path, FILE_READ_ATTRIBUTES, follow_flags(follow)));
    return stat_of_handle(h.get());
  }

  // Opened without following a link at its end, the item is reached without links when it is
  // no link itself and is reached as spelt.
  bool reached_without_links(std::string_view path) override {
    auto read = winpath::read_as_win32(path);
    if (!read || read->names.empty()) return false;
    auto h = open_path(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h) return false;
    auto st = stat_of_handle(h->get());
    return st && !st->is_name_surrogate() && reached_as_spelt(path, h->get());
  }

  // The item opened once without following a link at its end: its attributes, and what
  // reached_without_links tells of it. A missing item's folder is asked instead; a drive's root
  // has no link on its way.
  PathLook look(std::string_view path) override {
    PathLook out;
    auto h = open_path(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h) {
      out.stat = stat_of_handle(h->get());
      auto read = winpath::read_as_win32(path);
      out.free_of_links = out.stat && !out.stat->is_name_surrogate() && read &&
                          !read->names.empty() && reached_as_spelt(path, h->get());
      return out;
    }
    out.stat = fail(h.error());
    if (h.error().code != ERROR_FILE_NOT_FOUND) return out;
    auto read = winpath::read_as_win32(path);
    if (!read || read->names.empty()) return out;
    if (read->names.size() == 1) {
      // The folder is the drive's root, which has no link on its way once it exists; a missing
      // drive is a missing folder (some systems answer 2 for it).
      if (!open_path(std::string(1, read->drive) + ":\\", FILE_READ_ATTRIBUTES, 0)) {
        out.stat = fail(win_error(ERROR_PATH_NOT_FOUND));
        return out;
      }
      out.free_of_links = true;
      return out;
    }
    std::string folder = std::string(1, read->drive) + ":";
    for (std::size_t i = 0; i + 1 < read->names.size(); ++i) folder += "\\" + read->names[i];
    out.free_of_links = reached_without_links(folder);
    return out;
  }

  OsResult<std::vector<DirEntry>> list(std::string_view folder) override {
    Listing listing = TRY(list_entries(folder));
    if (listing.stopped) return fail(*listing.stopped);
    return std::move(listing.entries);
  }

  OsResult<Listing> list_entries(std::string_view folder) override {
    std::wstring pattern = TRY(long_path(folder));
    if (pattern.back() != L'\\') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A file named as a folder: systems answer 3, 123 or 267; the program is told 267.
      if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME) {
        if (auto st = stat(folder, Follow::Links); st && !st->is_directory()) {
          return fail(win_error(ERROR_DIRECTORY));
        }
      }
      return fail(win_error(error));
    }
    Listing out;
    for (;;) {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L".." && listable_name(name, folder)) {
        DirEntry entry;
        entry.name = narrow(name);
        entry.stat.attributes = data.dwFileAttributes;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          entry.stat.reparse_tag = data.dwReserved0;
        }
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          entry.stat.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        entry.stat.created = file_time_of(data.ftCreationTime);
        entry.stat.accessed = file_time_of(data.ftLastAccessTime);
        entry.stat.modified = file_time_of(data.ftLastWriteTime);
        out.entries.push_back(std::move(entry));
      }
      if (!FindNextFileW(find, &data)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) out.stopped = last_error();
        break;
      }
    }
    FindClose(find);
    return out;
  }

  OsResult<FileInformation> information(std::string_view path) override {
    Handle h = TRY(open_path(path, FILE_READ_ATTRIBUTES, 0));
    return WindowsFileHandle(std::move(h)).information();
  }

  OsResult<void> create_directory(std::string_view path) override {
    const std::wstring wpath = TRY(long_path(path));
    if (!CreateDirectoryW(wpath.c_str(), nullptr)) return fail(last_error());
    return {};
  }

  OsResult<void> remove_directory(std::string_view path) override {
    const std::wstring wpath = TRY(long_path(path));
    if (!RemoveDirectoryW(wpath.c_str())) return fail(last_error());
    return {};
  }

  OsResult<void> delete_file(std::string_view path) override {
    const std::wstring wpath = TRY(long_path(path));
    if (!DeleteFileW(wpath.c_str())) return fail(last_error());
    return {};
  }

  OsResult<void> rename(std::string_view from, std::string_view to) override {
    return move(from, to, 0);
  }

  OsResult<void> replace(std::string_view from, std::string_view to) override {
    return move(from, to, MOVEFILE_REPLACE_EXISTING);
  }

  OsResult<void> rename_no_follow(std::string_view from, std::string_view to) override {
    auto from_parent = winpath::parent(from);
    auto to_parent = winpath::parent(to);
    auto from_name = winpath::file_name(from);
    auto to_name = winpath::file_name(to);
    if (!from_parent || !to_parent || !from_name || !to_name) {
      return fail(win_error(ERROR_INVALID_NAME));
    }
    auto source = TRY(open_folder_no_follow(*from_parent, MissingFolders::Fail));
    auto target = TRY(open_folder_no_follow(*to_parent, MissingFolders::Fail));
    return source->rename(*from_name, *target, *to_name);
  }

  OsResult<void> remove_tree_no_follow(std::string_view path) override {
    auto parent = winpath::parent(path);
    auto name = winpath::file_name(path);
    if (!parent || !name) return fail(win_error(ERROR_INVALID_NAME));
    auto folder = TRY(open_folder_no_follow(*parent, MissingFolders::Fail));
    return folder->remove(*name);
  }

  OsResult<std::unique_ptr<FolderHandle>> open_folder_no_follow(std::string_view path,
                                                                MissingFolders missing) override {
    return open_folder_walk(path, missing);
  }

  // The source's last access is kept: CopyFileW reads it through a handle of its own, so a
  // handle of ours asks for no update and puts the time found back once the copy is done.
  OsResult<void> copy_file(std::string_view from, std::string_view to) override {
    const std::wstring source = TRY(long_path(from));
    const std::wstring target = TRY(long_path(to));
    Handle kept(CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::optional<FILETIME> accessed = keep_last_access(kept);
    const bool copied = CopyFileW(source.c_str(), target.c_str(), TRUE) != 0;
    const DWORD error = GetLastError();
    put_back_last_access(kept.get(), accessed);
    if (!copied) return fail(win_error(error));
    return {};
  }

  OsResult<void> create_hard_link(std::string_view link, std::string_view existing) override {
    const std::wstring wlink = TRY(long_path(link));
    const std::wstring wexisting = TRY(long_path(existing));
    TRY(same_volume(existing, link));
    if (!CreateHardLinkW(wlink.c_str(), wexisting.c_str(), nullptr)) return fail(last_error());
    return {};
  }

  // A folder made, then given the mount-point reparse data; the folder goes again when that
  // fails. Success is checked: the folder must show the reparse attribute afterwards.
  OsResult<void> create_junction(std::string_view link, std::string_view target) override {
    const std::wstring wlink = TRY(long_path(link));
    const std::wstring wtarget = TRY(long_path(target));
    std::wstring substitute = L"\\??\\" + wtarget.substr(4);
    std::wstring print = wtarget.substr(4);
    if (!CreateDirectoryW(wlink.c_str(), nullptr)) return fail(last_error());
    auto set = set_reparse(wlink, IO_REPARSE_TAG_MOUNT_POINT, substitute, print, false, nullptr);
    if (set) set = check_is_link(link);
    if (!set) RemoveDirectoryW(wlink.c_str());
    return set;
  }

  OsResult<void> create_symbolic_link(std::string_view link, std::string_view target,
                                      LinkKind kind) override {
    const std::wstring wlink = TRY(long_path(link));
    const std::wstring wtarget = TRY(long_path(target));
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (kind == LinkKind::Directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(), flags)) return fail(last_error());
    // Some systems report success and make nothing: the link must be there as a reparse point.
    return check_is_link(link);
  }

  OsResult<std::string> link_target(std::string_view path) override {
    Handle h = TRY(open_path(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT));
    std::vector<std::byte> buffer(kMaxReparseBytes);
    DWORD got = 0;
    if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return fail(last_error());
    }
    if (got < sizeof(ReparseHeader)) return fail(win_error(ERROR_NOT_A_REPARSE_POINT));
    ReparseHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t path_start = 0;
    bool relative = false;
    if (header.tag == IO_REPARSE_TAG_MOUNT_POINT) {
      MountPointData data;
      std::memcpy(&data, buffer.data() + sizeof header, sizeof data);
      offset = data.substitute_offset;
      length = data.substitute_length;
      path_start = sizeof header + sizeof data;
    } else if (header.tag == IO_REPARSE_TAG_SYMLINK) {
      SymlinkData data;
      std::memcpy(&data, buffer.data() + sizeof header, sizeof data);
      relative = (data.flags & kSymlinkRelative) != 0;
      offset = data.substitute_offset;
      length = data.substitute_length;
      path_start = sizeof header + sizeof data;
    } else {
      return fail(win_error(ERROR_NOT_A_REPARSE_POINT));
    }
    if (path_start + offset + length > got) return fail(win_error(ERROR_INVALID_DATA));
    std::wstring target(length / 2, L'\0');
    std::memcpy(target.data(), buffer.data() + path_start + offset, target.size() * 2);
    return link_target_text(path, target, relative ? LinkTarget::Relative : LinkTarget::Absolute);
  }

  OsResult<void> set_times(std::string_view path, std::optional<FileTime> created,
                           std::optional<FileTime> accessed,
                           std::optional<FileTime> modified) override {
    Handle h = TRY(open_path(path, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                             FILE_FLAG_OPEN_REPARSE_POINT));
    return WindowsFileHandle(std::move(h)).set_times(created, accessed, modified);
  }

  OsResult<void> set_attributes(std::string_view path, std::uint32_t attributes) override {
    const std::wstring wpath = TRY(long_path(path));
    if (!SetFileAttributesW(wpath.c_str(), attributes)) return fail(last_error());
    return {};
  }

  OsResult<std::string> owner_sid(std::string_view path) override {
    Handle h = TRY(open_path(path, READ_CONTROL, 0));
    return owner_of_handle(h.get());
  }

  OsResult<void> set_owner_sid(std::string_view path, std::string_view sid) override {
    std::wstring wpath = TRY(long_path(path));
    PSID owner = nullptr;
    if (!ConvertStringSidToSidW(wide(sid).c_str(), &owner)) return fail(last_error());
    const DWORD status = SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                               nullptr);
    wchar_t* wanted = nullptr;
    const BOOL converted = ConvertSidToStringSidW(owner, &wanted);
    LocalFree(owner);
    if (status != ERROR_SUCCESS) {
      if (converted) LocalFree(wanted);
      return fail(win_error(status));
    }
    if (!converted) return fail(last_error());
    const std::string expected = narrow(wanted);
    LocalFree(wanted);
    // Some systems report the owner set and keep the old one (Wine): the owner is read back.
    if (owner_sid(path).value_or("") != expected) return fail(win_error(ERROR_INVALID_OWNER));
    return {};
  }

  OsResult<std::string> security_descriptor(std::string_view path) override {
    std::wstring wpath = TRY(long_path(path));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT, kDescriptorParts,
                                               nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return fail(win_error(status));
    return sddl_of(descriptor);
  }

  OsResult<void> set_security_descriptor_tree(std::string_view path,
                                              std::string_view sddl) override {
    std::wstring wpath = TRY(long_path(path));
    // An owner other than the caller (TrustedInstaller, SYSTEM: a program's folder) may only be
    // set with the restore privilege, which an administrator holds but has switched off.
    PrivilegeScope restore(L"SeRestorePrivilege");
    return with_descriptor_parts(
        sddl, [&](SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl) {
          return TreeSetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT, what, owner, group, dacl,
                                           nullptr, TREE_SEC_INFO_SET, nullptr,
                                           ProgressInvokeNever, nullptr);
        });
  }

  OsResult<std::unique_ptr<FileHandle>> open(std::string_view path,
                                             const OpenOptions& options) override {
    const std::wstring wpath = TRY(long_path(path));
    auto create = [&](DWORD extra) {
      return Handle(CreateFileW(wpath.c_str(), access_of(options.access) | extra,
                                share_of(options.share), nullptr,
                                disposition_of(options.disposition), FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    };
    // A read keeps the file's last access, which takes the right to set its times; where that
    // is refused (a read-only medium, a file whose attributes the user may not change), the
    // file is read without it.
    const bool read_only = options.access == Access::Read;
    Handle h = read_only ? create(FILE_WRITE_ATTRIBUTES) : Handle();
    if (!h.valid()) h = create(0);
    // A folder cannot be opened as a file: Windows answers 5 for it.
    if (!h.valid()) return fail(open_error(path, GetLastError()));
    std::optional<FILETIME> accessed = read_only ? keep_last_access(h) : std::nullopt;
    return std::make_unique<WindowsFileHandle>(std::move(h), accessed);
  }

  OsResult<std::string> final_path(std::string_view path) override {
    Handle h = TRY(open_path(path, FILE_READ_ATTRIBUTES, 0));
    return final_of(h.get());
  }

  // SQLite and dialogs reach the same paths: on Windows the host's paths are the machine's.
  OsResult<std::string> host_path(std::string_view path) override { return std::string(path); }
  OsResult<std::string> windows_path_of_host(std::string_view host) override {
    return std::string(host);
  }

 private:
  OsResult<void> move(std::string_view from, std::string_view to, DWORD flags) {
    const std::wstring source = TRY(long_path(from));
    const std::wstring target = TRY(long_path(to));
    TRY(same_volume(from, to));
    if (!MoveFileExW(source.c_str(), target.c_str(), flags)) {
      const DWORD error = GetLastError();
      // Without MOVEFILE_COPY_ALLOWED a move across volumes answers 17; a taken name 183
      // (some systems say 80).
      if (error == ERROR_FILE_EXISTS) return fail(win_error(ERROR_ALREADY_EXISTS));
      return fail(win_error(error));
    }
    return check_spelling(to, flags);
  }

  // Two drive letters are two volumes even where the system could move between them in one
  // step (Wine, whose drives may share one host file system): the item and the target's folder
  // must show the same volume serial, else 17, as Windows answers.
  OsResult<void> same_volume(std::string_view from, std::string_view to) {
    auto parent = winpath::parent(to);
    if (!parent) return {};
    auto source = information_no_follow(from);
    auto target = information(*parent);
    if (!source || !target) return {};  // the move itself reports what is missing
    if (source->volume_serial != target->volume_serial) return fail(win_error(ERROR_NOT_SAME_DEVICE));
    return {};
  }

  OsResult<FileInformation> information_no_follow(std::string_view path) {
    Handle h = TRY(open_path(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT));
    return WindowsFileHandle(std::move(h)).information();
  }

  // A rename that changes only the case of a name must leave the new spelling; where the system
  // reported success and kept the old one (Wine), the name goes through a temporary one.
  OsResult<void> check_spelling(std::string_view to, DWORD flags) {
    auto wanted = winpath::file_name(to);
    auto stored = final_path(to);
    if (!wanted || !stored) return {};
    auto have = winpath::file_name(*stored);
    if (!have || *have == *wanted) return {};
    const std::string temporary = std::string(to) + ".quib-caso";
    const std::wstring wto = TRY(long_path(to));
    const std::wstring wtemporary = TRY(long_path(temporary));
    if (!MoveFileExW(wto.c_str(), wtemporary.c_str(), flags & ~DWORD{MOVEFILE_REPLACE_EXISTING})) {
      return fail(last_error());
    }
    if (!MoveFileExW(wtemporary.c_str(), wto.c_str(), 0)) return fail(last_error());
    return {};
  }

  OsResult<void> check_is_link(std::string_view link) {
    auto st = stat(link, Follow::NoLinks);
    if (!st) return fail(st.error());
    if (!st->is_name_surrogate()) return fail(win_error(ERROR_NOT_A_REPARSE_POINT));
    return {};
  }

  static OsResult<void> set_reparse(const std::wstring& wlink, DWORD tag,
                                    const std::wstring& substitute, const std::wstring& print,
                                    bool symlink, const ULONG* flags) {
    Handle h(CreateFileW(wlink.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return fail(last_error());
    return write_reparse_data(h.get(), tag, substitute, print, symlink, flags);
  }
};

}  // namespace

OsResult<void> write_reparse_data(HANDLE h, DWORD tag, const std::wstring& substitute,
                                  const std::wstring& print, bool symlink, const ULONG* flags) {
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * 2;
  const std::size_t form = symlink ? sizeof(SymlinkData) : sizeof(MountPointData);
  std::vector<std::byte> buffer(sizeof(ReparseHeader) + form + names);
  ReparseHeader header{tag, static_cast<WORD>(form + names), 0};
  std::memcpy(buffer.data(), &header, sizeof header);
  MountPointData data{0, static_cast<WORD>(substitute.size() * 2),
                      static_cast<WORD>((substitute.size() + 1) * 2),
                      static_cast<WORD>(print.size() * 2)};
  std::memcpy(buffer.data() + sizeof header, &data, sizeof data);
  if (symlink && flags != nullptr) {
    std::memcpy(buffer.data() + sizeof header + sizeof data, flags, sizeof(ULONG));
  }
  std::byte* path = buffer.data() + sizeof header + form;
  std::memcpy(path, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(path + (substitute.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                       static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr)) {
    return fail(last_error());
  }
  return {};
}

OsResult<FileInformation> information_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return fail(last_error());
  FileInformation out;
  out.attributes = info.dwFileAttributes;
  out.created = file_time_of(info.ftCreationTime);
  out.accessed = file_time_of(info.ftLastAccessTime);
  out.modified = file_time_of(info.ftLastWriteTime);
  out.volume_serial = info.dwVolumeSerialNumber;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.link_count = info.nNumberOfLinks;
  out.file_index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return out;
}

OsResult<FileStat> stat_of_handle(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return fail(last_error());
  }
  FileStat st;
  st.attributes = basic.FileAttributes;
  if ((st.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    st.reparse_tag = tag.ReparseTag;
  }
  st.size = st.is_directory() ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  st.created = file_time_of(basic.CreationTime.QuadPart);
  st.accessed = file_time_of(basic.LastAccessTime.QuadPart);
  st.modified = file_time_of(basic.LastWriteTime.QuadPart);
  return st;
}

OsResult<std::string> link_target_text(std::string_view link, std::wstring_view target,
                                       LinkTarget kind) {
  if (kind == LinkTarget::Relative) {
    // Read from the link's own folder, ".." applied, as the system follows it.
    auto folder = winpath::parent(link);
    if (!folder) return fail(win_error(ERROR_INVALID_DATA));
    auto read = winpath::read_as_win32(winpath::join(*folder, narrow(target)));
    if (!read) return fail(win_error(ERROR_INVALID_DATA));
    std::string path{read->drive, ':', '\\'};
    for (std::size_t i = 0; i < read->names.size(); ++i) {
      if (i > 0) path += '\\';
      path += read->names[i];
    }
    return path;
  }
  if (target.starts_with(L"\\??\\") || target.starts_with(L"\\\\?\\")) target.remove_prefix(4);
  // A volume named by its GUID (what a junction to a volume without a letter holds, or one that
  // some tools make): the volume's drive letter, when it has one.
  if (target.starts_with(L"Volume{")) {
    const std::size_t end = target.find(L'\\');
    const std::wstring volume = L"\\\\?\\" + std::wstring(target.substr(0, end)) + L"\\";
    const std::wstring rest =
        end == std::wstring_view::npos ? std::wstring() : std::wstring(target.substr(end + 1));
    std::vector<wchar_t> mounts(1024, L'\0');
    DWORD needed = 0;
    if (!GetVolumePathNamesForVolumeNameW(volume.c_str(), mounts.data(),
                                          static_cast<DWORD>(mounts.size()), &needed)) {
      return fail(last_error());
    }
    // The mount paths, each ending with a NUL, the list with another: the first drive root.
    for (const wchar_t* mount = mounts.data(); *mount != L'\0'; mount += wcslen(mount) + 1) {
      const std::wstring_view m(mount);
      if (m.size() == 3 && m[1] == L':' && m[2] == L'\\') {
        return windows_path_of(std::wstring(m) + rest);
      }
    }
    return fail(win_error(ERROR_PATH_NOT_FOUND));
  }
  return windows_path_of(target);
}

std::unique_ptr<FileHandle> make_file_handle(Handle handle) {
  return std::make_unique<WindowsFileHandle>(std::move(handle));
}

std::optional<FILETIME> keep_last_access(const Handle& h) {
  // SetFileTime's "leave this time alone": no later access through the handle updates it.
  const FILETIME not_updated{0xFFFFFFFF, 0xFFFFFFFF};
  FILETIME accessed{};
  if (!h.valid() || !GetFileTime(h.get(), nullptr, &accessed, nullptr)) return std::nullopt;
  if (!SetFileTime(h.get(), nullptr, &not_updated, nullptr)) return std::nullopt;
  return accessed;
}

void put_back_last_access(HANDLE h, const std::optional<FILETIME>& kept) {
  FILETIME accessed{};
  if (kept && (!GetFileTime(h, nullptr, &accessed, nullptr) ||
               CompareFileTime(&accessed, &*kept) != 0)) {
    (void)SetFileTime(h, nullptr, &*kept, nullptr);
  }
}

bool listable_name(std::wstring_view name, std::string_view folder) {
  if (valid_wide(name)) return true;
  warn_unreadable_name(folder);
  return false;
}

DWORD access_of(Access access) {
  switch (access) {
    case Access::Read:
      return GENERIC_READ;
    case Access::Write:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    case Access::ReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

DWORD share_of(Share share) {
  switch (share) {
    case Share::ReadWrite:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case Share::Read:
      return FILE_SHARE_READ;
    case Share::None:
      return 0;
    case Share::ReadWriteDelete:
      return kShareAll;
  }
  return FILE_SHARE_READ;
}

DWORD disposition_of(Disposition disposition) {
  switch (disposition) {
    case Disposition::OpenExisting:
      return OPEN_EXISTING;
    case Disposition::CreateNew:
      return CREATE_NEW;
    case Disposition::CreateAlways:
      return CREATE_ALWAYS;
    case Disposition::OpenAlways:
      return OPEN_ALWAYS;
    case Disposition::TruncateExisting:
      return TRUNCATE_EXISTING;
  }
  return OPEN_EXISTING;
}

std::unique_ptr<FileSystem> make_files() { return std::make_unique<WindowsFiles>(); }

}  // namespace quib::platform::windows
