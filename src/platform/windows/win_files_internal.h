// Internal to the Win32 backend: what the files facility and the held folders share.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/win_util.h"

namespace quib::platform::windows {

// ERROR_CANT_ACCESS_FILE: what a walk that refuses links answers for a link on its way.
inline constexpr std::uint32_t kCantAccessFile = 1920;

// Every sharing mode: for opens that must never stand in another opener's way.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The item's attributes, reparse tag, size and times, read through an open handle.
OsResult<FileStat> stat_of_handle(HANDLE handle);
// What GetFileInformationByHandle reports of the item behind an open handle (one opened with
// FILE_READ_ATTRIBUTES).
OsResult<FileInformation> information_of_handle(HANDLE handle);
// The Windows path a link's stored target stands for: a relative symbolic link's target read
// from the link's folder; "\??\" or "\\?\" taken off; a volume named by its GUID
// ("\??\Volume{…}\x") replaced by its drive letter (3 when it has none).
enum class LinkTarget { Absolute, Relative };
OsResult<std::string> link_target_text(std::string_view link, std::wstring_view target,
                                       LinkTarget kind);
// Clears the inherited flag of every entry of the list: what a tree is given as its own.
void make_aces_explicit(PACL dacl);
// A FileHandle over an open file handle.
std::unique_ptr<FileHandle> make_file_handle(Handle handle);
// Asks that reads through `h` leave the file's last access alone (the program's own reads, for
// hashes and copies, must not look like the user opening the file: "archivos sin abrir" and a
// program's last use are read from it). The time as it was, for the caller to put back where
// the file system updates it anyway; nothing when the handle may not set times.
std::optional<FILETIME> keep_last_access(const Handle& h);
// Sets the last access kept by keep_last_access back where the file system moved it anyway;
// where it did not move (NTFS, which honours the request), nothing is written, since setting a
// time is a metadata write of its own (the file's change time moves).
void put_back_last_access(HANDLE h, const std::optional<FILETIME>& kept);
// A privilege (SeRestorePrivilege) switched on for the scope's time on the calling thread
// alone: the thread takes a copy of the process's token (ImpersonateSelf), the privilege is
// enabled on that copy, and RevertToSelf drops it at the end. The process's token is never
// changed, so no other thread's opens with backup semantics pass the folders' rights meanwhile,
// and two scopes on two threads never switch it off under each other. Nothing is enabled where
// the token lacks the privilege (the call then fails as it would have). Not nested on one
// thread.
class PrivilegeScope {
 public:
  explicit PrivilegeScope(const wchar_t* name);
  ~PrivilegeScope();
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  bool impersonating_ = false;
};
// The owner SID text of the object behind a handle.
OsResult<std::string> owner_of_handle(HANDLE handle);
// The parts of a security descriptor that its SDDL text carries: owner, group and DACL.
inline constexpr SECURITY_INFORMATION kDescriptorParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// The SDDL text of those parts of a descriptor, which it frees (LocalFree) either way.
OsResult<std::string> sddl_of(PSECURITY_DESCRIPTOR descriptor);
// The SDDL text of the object behind a handle (opened with READ_CONTROL).
OsResult<std::string> descriptor_of_handle(HANDLE handle);
// Converts an SDDL text (1338 when it is none) and hands its owner, group and DACL, with the
// parts that are present (a present DACL as protected), to `apply`, whose Win32 status is the
// result.
OsResult<void> with_descriptor_parts(
    std::string_view sddl,
    const std::function<DWORD(SECURITY_INFORMATION, PSID, PSID, PACL)>& apply);
// Whether a listed name can be written in UTF-8; one that cannot (a lone surrogate, which NTFS
// allows) is left out of listings with one line on standard error (platform/listing_names.h).
bool listable_name(std::wstring_view name, std::string_view folder);
// FileSystem::open_folder_no_follow: the walk from the drive's root (windows_no_follow.cpp).
OsResult<std::unique_ptr<FolderHandle>> open_folder_walk(std::string_view path,
                                                         MissingFolders missing);
// The handle of a folder that open_folder_walk opened; null for any other folder handle.
HANDLE held_folder_handle(FolderHandle& folder);

// Writes the reparse data of a junction (IO_REPARSE_TAG_MOUNT_POINT, `symlink` false) or of a
// symbolic link (with its `flags`) into the open handle of the empty folder or file made for it
// (FSCTL_SET_REPARSE_POINT). `substitute` is the target's "\??\" form, `print` the one shown.
OsResult<void> write_reparse_data(HANDLE h, DWORD tag, const std::wstring& substitute,
                                  const std::wstring& print, bool symlink, const ULONG* flags);
// CreateFileW's access, sharing and disposition for the platform's open options.
DWORD access_of(Access access);
DWORD share_of(Share share);
DWORD disposition_of(Disposition disposition);

}  // namespace quib::platform::windows
