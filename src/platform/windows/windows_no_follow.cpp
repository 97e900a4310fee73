// Folders held open without following links. Each level from the drive's root down is opened
// with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a name surrogate; entries are opened
// by name relative to the held folder (NtCreateFile with OBJECT_ATTRIBUTES.RootDirectory), since
// CreateFileW only takes whole paths, so a link put in place of a level meanwhile never leads
// the walk elsewhere.
#include <windows.h>
#include <aclapi.h>
#include <winternl.h>
#include <ntstatus.h>

#include <cstring>

#include "base/win_path.h"

#include "platform/listing_names.h"
#include "platform/windows/win_files_internal.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// One name of the held folder: no separator, not "." or "..", not empty.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string_view::npos;
}

struct Opened {
  Handle handle;
  NTSTATUS status = 0;
  ULONG_PTR information = 0;  // FILE_CREATED, FILE_OPENED, …
};

// How an entry's reparse point is met: opened as itself, or passed to its filter (only for a
// file that was opened as itself first and is no name surrogate).
enum class ReparseOpen { Itself, ThroughFilter };

// NtCreateFile of `name` relative to `root`, never following a link at it.
Opened open_relative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, ULONG attributes = FILE_ATTRIBUTE_NORMAL,
                     ReparseOpen reparse = ReparseOpen::Itself) {
  std::wstring wname = wide(name);
  UNICODE_STRING uname;
  uname.Buffer = wname.data();
  uname.Length = static_cast<USHORT>(wname.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &uname, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  Opened out;
  out.status = NtCreateFile(&h, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                            disposition,
                            options |
                                (reparse == ReparseOpen::Itself ? FILE_OPEN_REPARSE_POINT : 0) |
                                FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                            nullptr, 0);
  if (NT_SUCCESS(out.status)) {
    out.handle = Handle(h);
    out.information = io.Information;
  }
  return out;
}

// FILE_ATTRIBUTE_VALID_FLAGS (ntdef.h): the attribute bits NtCreateFile takes.
constexpr std::uint32_t kValidAttributeFlags = 0x00007FB7;

// FileDispositionInfoEx (Windows 10 1607 and later; ignoring the read-only attribute since
// 1809) and its flags, which mingw-w64 declares only for a newer _WIN32_WINNT than it can take.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionEx {
  DWORD flags;
};

OsResult<Handle> open_entry(HANDLE root, std::string_view name, ACCESS_MASK access,
                            ULONG options = 0) {
  if (!plain_name(name)) return fail(win_error(ERROR_INVALID_NAME));
  Opened opened = open_relative(root, name, access, kShareAll, FILE_OPEN, options);
  if (!NT_SUCCESS(opened.status)) return fail(nt_error(opened.status));
  return std::move(opened.handle);
}

// A file entry opened as itself, made fit to read: a name surrogate is refused (1920); a file
// behind a filter (WOF, dedup) is opened again through its filter, relative to the same folder,
// and kept only when that open reached the very file checked (a link swapped in meanwhile would
// have been followed); any other reparse tag is refused (1920), never recalled or followed.
OsResult<Handle> readable_file(HANDLE root, std::string_view name, Handle opened,
                               ACCESS_MASK access, ULONG share, ULONG options) {
  const FileStat st = TRY(stat_of_handle(opened.get()));
  if (!st.is_reparse_point()) return opened;
  if (st.is_name_surrogate() || !reparse::is_filter_tag(st.reparse_tag)) {
    return fail(win_error(kCantAccessFile));
  }
  BY_HANDLE_FILE_INFORMATION first{};
  if (!GetFileInformationByHandle(opened.get(), &first)) return fail(last_error());
  // Closed before the second open, which a share mode without sharing would otherwise refuse.
  { Handle closed = std::move(opened); }
  Opened filtered = open_relative(root, name, access, share, FILE_OPEN, options,
                                  FILE_ATTRIBUTE_NORMAL, ReparseOpen::ThroughFilter);
  if (!NT_SUCCESS(filtered.status)) return fail(nt_error(filtered.status));
  BY_HANDLE_FILE_INFORMATION again{};
  if (!GetFileInformationByHandle(filtered.handle.get(), &again)) return fail(last_error());
  if (first.dwVolumeSerialNumber != again.dwVolumeSerialNumber ||
      first.nFileIndexHigh != again.nFileIndexHigh || first.nFileIndexLow != again.nFileIndexLow) {
    return fail(win_error(kCantAccessFile));
  }
  return std::move(filtered.handle);
}

// The folder behind an opened handle, refused when it is a link (1920) or a file (267).
OsResult<void> check_folder(HANDLE h) {
  const FileStat st = TRY(stat_of_handle(h));
  if (st.is_name_surrogate()) return fail(win_error(kCantAccessFile));
  if (!st.is_directory()) return fail(win_error(ERROR_DIRECTORY));
  return {};
}

ULONG nt_disposition(Disposition disposition) {
  switch (disposition) {
    case Disposition::OpenExisting:
      return FILE_OPEN;
    case Disposition::CreateNew:
      return FILE_CREATE;
    case Disposition::CreateAlways:
      return FILE_OVERWRITE_IF;
    case Disposition::OpenAlways:
      return FILE_OPEN_IF;
    case Disposition::TruncateExisting:
      return FILE_OVERWRITE;
  }
  return FILE_OPEN;
}

class WindowsFolder final : public FolderHandle {
 public:
  explicit WindowsFolder(Handle h) : h_(std::move(h)) {}

  HANDLE handle() const { return h_.get(); }

  OsResult<std::string> owner_sid() override { return owner_of_handle(h_.get()); }

  OsResult<std::string> entry_owner_sid(std::string_view name) override {
    Handle entry = TRY(open_entry(h_.get(), name, READ_CONTROL));
    return owner_of_handle(entry.get());
  }

  OsResult<std::string> security_descriptor() override { return descriptor_of_handle(h_.get()); }

  OsResult<std::string> entry_security_descriptor(std::string_view name) override {
    Handle entry = TRY(open_entry(h_.get(), name, READ_CONTROL));
    return descriptor_of_handle(entry.get());
  }

  OsResult<void> set_security_descriptor(std::string_view sddl) override {
    // An owner other than the caller (SYSTEM, TrustedInstaller: a program's folder) takes the
    // restore privilege, which an administrator holds but has switched off.
    PrivilegeScope restore(L"SeRestorePrivilege");
    // The held handle may only read: the folder itself is opened again through it (an empty name
    // relative to the handle) with the rights to change its owner and permissions.
    Opened self = open_relative(h_.get(), "", WRITE_DAC | WRITE_OWNER | READ_CONTROL, kShareAll,
                                FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!NT_SUCCESS(self.status)) return fail(nt_error(self.status));
    return set_descriptor_of(self.handle.get(), sddl);
  }

  OsResult<void> set_entry_security_descriptor(std::string_view name,
                                               std::string_view sddl) override {
    PrivilegeScope restore(L"SeRestorePrivilege");
    Handle entry = TRY(open_to_change(name, WRITE_DAC | WRITE_OWNER | READ_CONTROL));
    return set_descriptor_of(entry.get(), sddl);
  }

  OsResult<void> set_entry_attributes(std::string_view name, std::uint32_t attributes) override {
    Handle entry = TRY(open_to_change(name, FILE_WRITE_ATTRIBUTES));
    // Times of 0 are left as they are; attributes of 0 would be too, so none is "normal".
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic)) {
      return fail(last_error());
    }
    return {};
  }

  OsResult<void> set_entry_times(std::string_view name, std::optional<FileTime> created,
                                 std::optional<FileTime> accessed,
                                 std::optional<FileTime> modified) override {
    Handle entry = TRY(open_to_change(name, FILE_WRITE_ATTRIBUTES));
    return make_file_handle(std::move(entry))->set_times(created, accessed, modified);
  }

  OsResult<void> create_junction(std::string_view name, std::string_view target) override {
    if (!plain_name(name)) return fail(win_error(ERROR_INVALID_NAME));
    const std::wstring wtarget = TRY(long_path(target));
    const std::wstring substitute = L"\\??\\" + wtarget.substr(4);
    const std::wstring print = wtarget.substr(4);
    // A folder made through the held one, then given the mount-point data through the same
    // handle; it goes again when that fails or leaves no link.
    Opened made = open_relative(h_.get(), name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (!NT_SUCCESS(made.status)) {
      if (made.status == STATUS_OBJECT_NAME_COLLISION) return fail(win_error(ERROR_ALREADY_EXISTS));
      return fail(nt_error(made.status));
    }
    auto set = write_reparse_data(made.handle.get(), IO_REPARSE_TAG_MOUNT_POINT, substitute, print,
                                  false, nullptr);
    if (set) {
      auto st = stat_of_handle(made.handle.get());
      if (!st) {
        set = fail(st.error());
      } else if (!st->is_name_surrogate()) {
        set = fail(win_error(ERROR_NOT_A_REPARSE_POINT));
      }
    }
    if (!set) (void)mark_deleted(made.handle.get());
    return set;
  }

  OsResult<std::vector<DirEntry>> list() override {
    std::vector<DirEntry> entries;
    std::vector<std::byte> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(h_.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        if (GetLastError() == ERROR_NO_MORE_FILES) break;
        return fail(last_error());
      }
      kind = FileIdBothDirectoryInfo;
      for (std::size_t at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
        const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L".." && listable_name(name, kHeldFolder)) {
          DirEntry entry;
          entry.name = narrow(name);
          entry.stat.attributes = info->FileAttributes;
          // For a reparse point the EA size field holds its tag.
          if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            entry.stat.reparse_tag = info->EaSize;
          }
          if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            entry.stat.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
          }
          entry.stat.created = file_time_of(info->CreationTime.QuadPart);
          entry.stat.accessed = file_time_of(info->LastAccessTime.QuadPart);
          entry.stat.modified = file_time_of(info->LastWriteTime.QuadPart);
          entries.push_back(std::move(entry));
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    return entries;
  }

  OsResult<FileStat> stat(std::string_view name) override {
    Handle entry = TRY(open_entry(h_.get(), name, FILE_READ_ATTRIBUTES));
    return stat_of_handle(entry.get());
  }

  OsResult<std::unique_ptr<FolderHandle>> open_folder(std::string_view name) override {
    Handle entry = TRY(open_entry(h_.get(), name, kFolderAccess));
    TRY(check_folder(entry.get()));
    return std::unique_ptr<FolderHandle>(std::make_unique<WindowsFolder>(std::move(entry)));
  }

  OsResult<std::unique_ptr<FileHandle>> open_file(std::string_view name,
                                                  const OpenOptions& options) override {
    if (!plain_name(name)) return fail(win_error(ERROR_INVALID_NAME));
    Opened opened = open_relative(h_.get(), name, access_of(options.access),
                                  share_of(options.share), nt_disposition(options.disposition),
                                  FILE_NON_DIRECTORY_FILE);
    if (!NT_SUCCESS(opened.status)) {
      if (opened.status == STATUS_OBJECT_NAME_COLLISION) return fail(win_error(ERROR_FILE_EXISTS));
      return fail(nt_error(opened.status));
    }
    // A file that existed is read through its filter, if it has one.
    const bool created = opened.information == FILE_CREATED;
    if (created) return make_file_handle(std::move(opened.handle));
    Handle file = TRY(readable_file(h_.get(), name, std::move(opened.handle),
                                    access_of(options.access), share_of(options.share),
                                    FILE_NON_DIRECTORY_FILE));
    return make_file_handle(std::move(file));
  }

  OsResult<void> create_folder(std::string_view name) override {
    if (!plain_name(name)) return fail(win_error(ERROR_INVALID_NAME));
    Opened opened = open_relative(h_.get(), name, kFolderAccess, kShareAll, FILE_CREATE,
                                  FILE_DIRECTORY_FILE);
    if (!NT_SUCCESS(opened.status)) {
      if (opened.status == STATUS_OBJECT_NAME_COLLISION) {
        return fail(win_error(ERROR_ALREADY_EXISTS));
      }
      return fail(nt_error(opened.status));
    }
    return {};
  }

  OsResult<void> copy_file(std::string_view name, FolderHandle& to,
                           std::string_view to_name) override {
    TRY(copy_entry(name, to, to_name, std::nullopt));
    return {};
  }

  OsResult<TimedCopy> copy_file_timed(std::string_view name, FolderHandle& to,
                                      std::string_view to_name, FileTime modified) override {
    return copy_entry(name, to, to_name, modified);
  }

  OsResult<void> rename(std::string_view name, FolderHandle& to,
                        std::string_view to_name) override {
    auto& target_folder = static_cast<WindowsFolder&>(to);
    if (!plain_name(to_name)) return fail(win_error(ERROR_INVALID_NAME));
    Handle entry = TRY(open_entry(h_.get(), name, DELETE | FILE_READ_ATTRIBUTES));
    // Two drive letters are two volumes even where the system could rename between them (Wine,
    // whose drives may share one host file system): 17, as Windows answers.
    BY_HANDLE_FILE_INFORMATION source_info{};
    BY_HANDLE_FILE_INFORMATION target_info{};
    if (!GetFileInformationByHandle(entry.get(), &source_info) ||
        !GetFileInformationByHandle(target_folder.handle(), &target_info)) {
      return fail(last_error());
    }
    if (source_info.dwVolumeSerialNumber != target_info.dwVolumeSerialNumber) {
      return fail(win_error(ERROR_NOT_SAME_DEVICE));
    }
    const std::wstring wname = wide(to_name);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + wname.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = target_folder.handle();
    info->FileNameLength = static_cast<DWORD>(wname.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, wname.c_str(), wname.size() * sizeof(wchar_t));
    // NtSetInformationFile itself: the RootDirectory form is refused by some systems' Win32
    // layer (Wine's answers 87), never by the native call.
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(entry.get(), &io, info,
                                                 static_cast<ULONG>(buffer.size()),
                                                 FileRenameInformation);
    if (!NT_SUCCESS(status)) {
      if (status == STATUS_OBJECT_NAME_COLLISION) return fail(win_error(ERROR_ALREADY_EXISTS));
      if (status == STATUS_NOT_SAME_DEVICE) return fail(win_error(ERROR_NOT_SAME_DEVICE));
      return fail(nt_error(status));
    }
    return {};
  }

  OsResult<void> remove(std::string_view name) override {
    Handle entry = TRY(open_entry(h_.get(), name, DELETE | kFolderAccess));
    const FileStat st = TRY(stat_of_handle(entry.get()));
    if (st.is_directory() && !st.is_name_surrogate()) {
      WindowsFolder sub(std::move(entry));
      for (const DirEntry& child : TRY(sub.list())) TRY(sub.remove(child.name));
      return mark_deleted(sub.handle());
    }
    return mark_deleted(entry.get());
  }

 private:
  // The copy of an entry into `to`: with the source's last-write time, or `modified` when given;
  // what the copy's handle and the source's report once the data is written.
  OsResult<TimedCopy> copy_entry(std::string_view name, FolderHandle& to, std::string_view to_name,
                                 std::optional<FileTime> modified_as) {
    auto& target_folder = static_cast<WindowsFolder&>(to);
    // The source's last access is kept (put back after the copy), which takes the right to set
    // its times; without that right it is copied all the same. A file behind a filter (WOF,
    // dedup) is read through it.
    auto opened =
        open_entry(h_.get(), name, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE);
    const ACCESS_MASK access = opened ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_READ;
    Handle own = opened ? std::move(*opened)
                        : TRY(open_entry(h_.get(), name, GENERIC_READ, FILE_NON_DIRECTORY_FILE));
    Handle source = TRY(
        readable_file(h_.get(), name, std::move(own), access, kShareAll, FILE_NON_DIRECTORY_FILE));
    const std::optional<FILETIME> accessed = keep_last_access(source);
    struct PutBack {
      HANDLE h;
      const std::optional<FILETIME>& time;
      ~PutBack() {
        put_back_last_access(h, time);
      }
    } put_back{source.get(), accessed};
    const FileStat st = TRY(stat_of_handle(source.get()));
    if (!plain_name(to_name)) return fail(win_error(ERROR_INVALID_NAME));
    // Only the bits a file can be created with: the cloud ones (pinned, unpinned, recall on
    // open or on data access) and integrity streams make NtCreateFile refuse the call (87).
    Opened target = open_relative(
        target_folder.handle(), to_name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0,
        FILE_CREATE, FILE_NON_DIRECTORY_FILE,
        st.attributes & kValidAttributeFlags & ~std::uint32_t{FILE_ATTRIBUTE_READONLY});
    if (!NT_SUCCESS(target.status)) {
      if (target.status == STATUS_OBJECT_NAME_COLLISION) return fail(win_error(ERROR_FILE_EXISTS));
      return fail(nt_error(target.status));
    }
    auto copied = copy_data(source.get(), target.handle.get());
    if (copied) {
      FILETIME modified = filetime_of(modified_as.value_or(st.modified));
      if (!SetFileTime(target.handle.get(), nullptr, nullptr, &modified))
        copied = fail(last_error());
    }
    if (!copied) {
      // A partial copy is removed again.
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(target.handle.get(), FileDispositionInfo, &gone, sizeof gone);
      return fail(copied.error());
    }
    if ((st.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      FILE_BASIC_INFO basic{};
      basic.FileAttributes =
          st.attributes & ~std::uint32_t{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT};
      SetFileInformationByHandle(target.handle.get(), FileBasicInfo, &basic, sizeof basic);
    }
    TimedCopy report;
    report.copy = TRY(information_of_handle(target.handle.get()));
    report.source = TRY(information_of_handle(source.get()));
    return report;
  }

  // POSIX semantics: the name goes at once, even while another program (the search indexer,
  // an antivirus) still has the entry open, so that its folder can go next instead of failing
  // with 145; a read-only entry goes as it is. Systems and file systems without the extended
  // form refuse it (87, 50, 1): the plain one then.
  static OsResult<void> mark_deleted(HANDLE h) {
    DispositionEx ex{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
      return fail(win_error(error));
    }
    FILE_DISPOSITION_INFO info{TRUE};
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info)) {
      return fail(last_error());
    }
    return {};
  }

  // An entry opened as itself to change what it carries, refused when it is a link (1920).
  OsResult<Handle> open_to_change(std::string_view name, ACCESS_MASK access) {
    Handle entry = TRY(open_entry(h_.get(), name, access | FILE_READ_ATTRIBUTES));
    const FileStat st = TRY(stat_of_handle(entry.get()));
    if (st.is_name_surrogate()) return fail(win_error(kCantAccessFile));
    return entry;
  }

  static OsResult<void> set_descriptor_of(HANDLE h, std::string_view sddl) {
    return with_descriptor_parts(
        sddl, [&](SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl) {
          return SetSecurityInfo(h, SE_FILE_OBJECT, what, owner, group, dacl, nullptr);
        });
  }

  static OsResult<void> copy_data(HANDLE from, HANDLE to) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return fail(last_error());
      }
      if (got == 0) return {};
      DWORD put = 0;
      if (!WriteFile(to, buffer.data(), got, &put, nullptr)) return fail(last_error());
      if (put != got) return fail(win_error(ERROR_DISK_FULL));
    }
  }

  Handle h_;
};

}  // namespace

HANDLE held_folder_handle(FolderHandle& folder) {
  auto* held = dynamic_cast<WindowsFolder*>(&folder);
  return held != nullptr ? held->handle() : nullptr;
}

OsResult<std::unique_ptr<FolderHandle>> open_folder_walk(std::string_view path,
                                                         MissingFolders missing) {
  auto read = winpath::read_as_win32(path);
  if (!read) return fail(win_error(ERROR_PATH_NOT_FOUND));
  const std::wstring root = std::wstring(L"\\\\?\\") + static_cast<wchar_t>(read->drive) + L":\\";
  Handle h(CreateFileW(root.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return fail(last_error());
  for (const std::string& name : read->names) {
    Opened opened = open_relative(h.get(), name, kFolderAccess, kShareAll, FILE_OPEN, 0);
    if (opened.status == STATUS_OBJECT_NAME_NOT_FOUND && missing == MissingFolders::Create) {
      opened = open_relative(h.get(), name, kFolderAccess, kShareAll, FILE_CREATE,
                             FILE_DIRECTORY_FILE);
    }
    if (opened.status == STATUS_OBJECT_NAME_NOT_FOUND ||
        opened.status == STATUS_OBJECT_PATH_NOT_FOUND) {
      return fail(win_error(ERROR_PATH_NOT_FOUND));
    }
    if (!NT_SUCCESS(opened.status)) return fail(nt_error(opened.status));
    auto is_folder = check_folder(opened.handle.get());
    if (!is_folder) {
      if (is_folder.error().code == ERROR_DIRECTORY) return fail(win_error(ERROR_PATH_NOT_FOUND));
      return fail(is_folder.error());
    }
    h = std::move(opened.handle);
  }
  return std::unique_ptr<FolderHandle>(std::make_unique<WindowsFolder>(std::move(h)));
}

}  // namespace quib::platform::windows
