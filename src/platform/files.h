// Files and folders, in Windows terms: every path is a Windows path (UTF-8, backslashes,
// a drive letter), looked up without regard to case.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

// A Windows file time: 100-nanosecond intervals, kept here on the Unix epoch.
using FileDuration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using FileTime = std::chrono::sys_time<FileDuration>;

// File attribute bits, with their Windows values.
namespace attr {
inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kTemporary = 0x100;
inline constexpr std::uint32_t kSparseFile = 0x200;
inline constexpr std::uint32_t kReparsePoint = 0x400;
inline constexpr std::uint32_t kCompressed = 0x800;
inline constexpr std::uint32_t kOffline = 0x1000;
inline constexpr std::uint32_t kNotContentIndexed = 0x2000;
inline constexpr std::uint32_t kEncrypted = 0x4000;
inline constexpr std::uint32_t kRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kPinned = 0x80000;
inline constexpr std::uint32_t kUnpinned = 0x100000;
inline constexpr std::uint32_t kRecallOnDataAccess = 0x400000;
// The bits of a file whose content a cloud provider has not brought to the disk.
inline constexpr std::uint32_t kCloudOnly = kOffline | kRecallOnOpen | kRecallOnDataAccess;
}  // namespace attr

// Reparse tags.
namespace reparse {
inline constexpr std::uint32_t kMountPoint = 0xA0000003;  // junctions and mount points
inline constexpr std::uint32_t kSymlink = 0xA000000C;
// Cloud files (0x9000001A, and 0x9000101A to 0x9000F01A), downloaded or not.
inline constexpr std::uint32_t kCloud = 0x9000001A;
// The cloud tags differ only in these bits.
inline constexpr std::uint32_t kCloudTagMask = 0xFFFF0FFF;
inline bool is_cloud_tag(std::uint32_t tag) { return (tag & kCloudTagMask) == kCloud; }
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
inline bool is_name_surrogate(std::uint32_t tag) { return (tag & kNameSurrogateBit) != 0; }
// A file whose data a file system filter keeps elsewhere: compressed by the system (CompactOS,
// "compact /exe") or deduplicated. Opened as its own reparse point, its unnamed stream is sparse
// and reads as zeros; only an open through the filter reads what programs read.
inline constexpr std::uint32_t kWof = 0x80000017;
inline constexpr std::uint32_t kDedup = 0x80000013;
inline bool is_filter_tag(std::uint32_t tag) { return tag == kWof || tag == kDedup; }
}  // namespace reparse

// What a listing or an attribute query gives for one item.
struct FileStat {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;  // 0 unless attributes has kReparsePoint
  std::uint64_t size = 0;         // 0 for folders
  FileTime created{};
  FileTime accessed{};
  FileTime modified{};

  bool is_directory() const { return (attributes & attr::kDirectory) != 0; }
  bool is_reparse_point() const { return (attributes & attr::kReparsePoint) != 0; }
  // A junction, mount point or symbolic link: a link that must never be followed.
  bool is_name_surrogate() const {
    return is_reparse_point() && reparse::is_name_surrogate(reparse_tag);
  }
  // A file whose content a cloud provider has not brought to the disk: offline, recalled on
  // open or on data access. Reading one downloads it, moving one may delete it from the cloud,
  // and it frees nothing on the disk. A downloaded file keeps its cloud reparse tag (the
  // provider still syncs it) but none of these bits: it is an ordinary file.
  bool is_cloud_placeholder() const { return (attributes & attr::kCloudOnly) != 0; }
  // A cloud file or folder whose content is on the disk: its reparse point is the provider's
  // mark, not a link, and it is read, listed and copied as an ordinary item.
  bool is_downloaded_cloud_item() const {
    return is_reparse_point() && reparse::is_cloud_tag(reparse_tag) && !is_cloud_placeholder();
  }
};

struct DirEntry {
  std::string name;
  FileStat stat;  // the entry's own attributes (links are not followed)
};

// What an open handle reports (BY_HANDLE_FILE_INFORMATION); links are followed.
struct FileInformation {
  std::uint32_t attributes = 0;
  FileTime created{};
  FileTime accessed{};
  FileTime modified{};
  std::uint32_t volume_serial = 0;
  std::uint64_t size = 0;
  std::uint32_t link_count = 0;
  std::uint64_t file_index = 0;
};

// What FolderHandle::copy_file_timed reports of the copy and of its source.
struct TimedCopy {
  FileInformation copy;
  FileInformation source;
};

enum class Follow { Links, NoLinks };
enum class Access { Read, Write, ReadWrite };
enum class Disposition {
  OpenExisting,      // fails with 2 when missing
  CreateNew,         // fails with 80 when it exists
  CreateAlways,      // creates or truncates
  OpenAlways,        // opens or creates
  TruncateExisting,  // fails with 2 when missing
};
// What other openers may still do while this handle is open. ReadWriteDelete also lets them
// delete or rename the file meanwhile (FILE_SHARE_DELETE), as a reader that must never stand in
// a user's way does.
enum class Share { ReadWrite, Read, None, ReadWriteDelete };

struct OpenOptions {
  Access access = Access::Read;
  Disposition disposition = Disposition::OpenExisting;
  Share share = Share::ReadWrite;
};

enum class SeekFrom { Begin, Current, End };

// An open file. Closed when destroyed.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Reads up to buffer.size() bytes; 0 at the end of the file.
  virtual OsResult<std::size_t> read(std::span<std::byte> buffer) = 0;
  virtual OsResult<void> write(std::span<const std::byte> data) = 0;
  virtual OsResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) = 0;
  virtual OsResult<std::uint64_t> size() = 0;
  virtual OsResult<void> set_size(std::uint64_t size) = 0;
  // Writes the file's data through to the disk (FlushFileBuffers).
  virtual OsResult<void> flush() = 0;
  virtual OsResult<FileInformation> information() = 0;
  // SetFileTime: sets the times that are given and keeps the others; needs a handle open for
  // writing (5 otherwise).
  virtual OsResult<void> set_times(std::optional<FileTime> created,
                                   std::optional<FileTime> accessed,
                                   std::optional<FileTime> modified) = 0;
  // The owner's SID text of the open file (GetSecurityInfo).
  virtual OsResult<std::string> owner_sid() = 0;
};

// Whether opening a folder without following links creates the folders that are missing.
enum class MissingFolders { Fail, Create };

// A folder opened without following any link: every folder from its drive's root down to it was
// opened with links refused, and it stays open while the handle lives. Whatever its path names
// meanwhile (another folder renamed into its place, a junction put there), what is done through
// the handle concerns this very folder. Names are entries of it, looked up without regard to case
// as paths are; an entry that is a link is never followed.
class FolderHandle {
 public:
  virtual ~FolderHandle() = default;
  // The owner's SID text of the folder itself, and of one of its entries (a link: its own).
  virtual OsResult<std::string> owner_sid() = 0;
  virtual OsResult<std::string> entry_owner_sid(std::string_view name) = 0;
  // The security descriptor (SDDL text, as FileSystem::security_descriptor gives it) of the folder
  // itself, and of one of its entries (a link: its own, never its target's).
  virtual OsResult<std::string> security_descriptor() = 0;
  virtual OsResult<std::string> entry_security_descriptor(std::string_view name) = 0;
  // Sets the folder's own owner, group and protected DACL from an SDDL text (SetSecurityInfo on
  // this very folder; its entries keep theirs): 1338 for a text that is not a descriptor.
  virtual OsResult<void> set_security_descriptor(std::string_view sddl) = 0;
  // Its entries with their own attributes, in a stable order; one entry's own attributes (2 when
  // there is none of that name).
  virtual OsResult<std::vector<DirEntry>> list() = 0;
  virtual OsResult<FileStat> stat(std::string_view name) = 0;
  // A subfolder opened the same way: 1920 when the entry is a link, 267 when it is a file.
  virtual OsResult<std::unique_ptr<FolderHandle>> open_folder(std::string_view name) = 0;
  // A file entry opened as FileSystem::open opens a path; 1920 when the entry is a link. A file
  // behind a filter (reparse::is_filter_tag) is opened through its filter, so that it reads what
  // programs read, and the same file it was checked to be; one with any other reparse tag that is
  // no name surrogate (a cloud placeholder, an unknown tag) is refused with 1920.
  virtual OsResult<std::unique_ptr<FileHandle>> open_file(std::string_view name,
                                                          const OpenOptions& options) = 0;
  // Creates a subfolder; 183 when the name is taken.
  virtual OsResult<void> create_folder(std::string_view name) = 0;
  // Copies a file entry to a new entry of `to` as FileSystem::copy_file does: 1920 when the
  // entry is a link or has a tag that open_file refuses, 80 when the target name is taken. A file
  // behind a filter is read through it; the copy is a plain file.
  virtual OsResult<void> copy_file(std::string_view name, FolderHandle& to,
                                   std::string_view to_name) = 0;
  // copy_file with `modified` as the copy's last-write time instead of the source's, set through
  // the copy's own handle before it is closed. The answer is what the two handles report once
  // the data is written: the copy's (its size, the serial of its volume) and the source's, read
  // through the handle it was read by (a write during the copy shows in its size or time).
  virtual OsResult<TimedCopy> copy_file_timed(std::string_view name, FolderHandle& to,
                                              std::string_view to_name, FileTime modified) = 0;
  // Renames an entry into `to` (this folder or another), never replacing (183), 17 across
  // volumes; an entry that is a link moves as itself.
  virtual OsResult<void> rename(std::string_view name, FolderHandle& to,
                                std::string_view to_name) = 0;
  // Removes an entry: a real folder with its whole tree, anything else (a file, a link) as one
  // entry; the first failure stops it and is returned.
  virtual OsResult<void> remove(std::string_view name) = 0;
  // Sets an entry's own owner, group and protected DACL from an SDDL text, as
  // set_security_descriptor does for the folder itself (SetSecurityInfo on the entry opened
  // through this folder): 1920 when the entry is a link, 1338 for a text that is no descriptor.
  virtual OsResult<void> set_entry_security_descriptor(std::string_view name,
                                                       std::string_view sddl) = 0;
  // Sets the settable attribute bits of an entry, as FileSystem::set_attributes does; 1920 when
  // the entry is a link.
  virtual OsResult<void> set_entry_attributes(std::string_view name,
                                              std::uint32_t attributes) = 0;
  // Sets the times that are given of an entry (a file or a folder) and keeps the others, as
  // FileSystem::set_times does; 1920 when the entry is a link.
  virtual OsResult<void> set_entry_times(std::string_view name, std::optional<FileTime> created,
                                         std::optional<FileTime> accessed,
                                         std::optional<FileTime> modified) = 0;
  // Makes the new entry `name` a junction to the folder `target` (an absolute Windows path, any
  // drive), as FileSystem::create_junction does: 183 when the name is taken.
  virtual OsResult<void> create_junction(std::string_view name, std::string_view target) = 0;
};

enum class LinkKind { File, Directory };

// What one lookup of a path tells (FileSystem::look).
struct PathLook {
  // The item's own attributes (a final link reports itself), or why they could not be read: 2
  // when the item is missing from an existing folder, 3 when its folder is missing too.
  OsResult<FileStat> stat = FileStat{};
  // True when the item, or its folder when the item is missing, exists as spelt and neither it
  // nor any folder on its way is a name surrogate: what reached_without_links tells of that
  // level. False when that cannot be told so, as for reached_without_links.
  bool free_of_links = false;
};

// A folder read entry by entry, as FindFirstFileW and FindNextFileW give it: the entries read,
// and the error that ended the reading before the end of the listing, when one did.
struct Listing {
  std::vector<DirEntry> entries;
  std::optional<OsError> stopped;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The item's attributes and times. With Follow::NoLinks a link reports itself.
  virtual OsResult<FileStat> stat(std::string_view path, Follow follow) = 0;
  // True when `path` exists as spelt and neither it nor any folder on its way is a name
  // surrogate (junction or symbolic link), told in one step; false when that cannot be told so
  // (a link on the way, another spelling, a missing item), and the caller then looks at the
  // levels one by one.
  virtual bool reached_without_links(std::string_view path) = 0;
  // stat(path, Follow::NoLinks) and reached_without_links of the item, or of its folder when
  // the item is missing, in one lookup: what a caller that both guards and acts on a path asks.
  virtual PathLook look(std::string_view path) = 0;
  // The folder's entries (not "." and ".."), in a stable order.
  virtual OsResult<std::vector<DirEntry>> list(std::string_view folder) = 0;
  // The folder's entries like list(), read one at a time: opening the folder for listing
  // (FindFirstFileW) fails the call whole; a failure reading a later entry (FindNextFileW)
  // ends the listing there, with the entries read so far and that error in `stopped`.
  virtual OsResult<Listing> list_entries(std::string_view folder) = 0;
  // Identity and link count of the item (links followed, folders included).
  virtual OsResult<FileInformation> information(std::string_view path) = 0;

  // Creates one folder; 183 when something of that name exists, 3 when the parent is missing.
  virtual OsResult<void> create_directory(std::string_view path) = 0;
  // Removes an empty folder, or a junction or folder link itself (never its target); 145 when
  // the folder is not empty.
  virtual OsResult<void> remove_directory(std::string_view path) = 0;
  // Deletes a file or a file link itself; never follows a link; 5 for a folder or a read-only file.
  virtual OsResult<void> delete_file(std::string_view path) = 0;
  // Renames or moves on one volume, never replacing: 183 when the target exists, 17 when it lies
  // on another drive.
  virtual OsResult<void> rename(std::string_view from, std::string_view to) = 0;
  // Renames replacing an existing target file (kept for the program's own database files).
  virtual OsResult<void> replace(std::string_view from, std::string_view to) = 0;
  // rename() checked and done in one walk that follows no link: every folder from the drive root
  // to the parents of `from` and `to` is opened without following links, and a junction or
  // symbolic link among them fails the call with 1920 before anything moves. The items
  // themselves may be links (the link moves). For acts with administrator rights, where a link
  // swapped in on the way must not redirect the act.
  virtual OsResult<void> rename_no_follow(std::string_view from, std::string_view to) = 0;
  // Removes a real folder with its whole tree, or anything else (a file, a link) as one entry,
  // never following a link, with the same walk and refusal (1920) for the folders above it.
  // Stops at the first failure and returns it.
  virtual OsResult<void> remove_tree_no_follow(std::string_view path) = 0;
  // Opens the folder at `path` walking from its drive's root one name at a time without following
  // links: a junction or symbolic link on the way, the folder itself included, fails with 1920; a
  // missing folder fails with 3, or with MissingFolders::Create is made as it is reached. For acts
  // with administrator rights, which must concern the objects they checked and never be led
  // elsewhere by a link put in place meanwhile.
  virtual OsResult<std::unique_ptr<FolderHandle>> open_folder_no_follow(std::string_view path,
                                                                        MissingFolders missing) = 0;
  // Copies a file's data, attributes and last-write time; fails with 80 when the target exists.
  virtual OsResult<void> copy_file(std::string_view from, std::string_view to) = 0;

  // Creates a hard link `link` to the existing file `existing` (same volume only: 17).
  virtual OsResult<void> create_hard_link(std::string_view link, std::string_view existing) = 0;
  // Creates a junction `link` pointing at folder `target` (an absolute path, any drive).
  virtual OsResult<void> create_junction(std::string_view link, std::string_view target) = 0;
  virtual OsResult<void> create_symbolic_link(std::string_view link, std::string_view target,
                                              LinkKind kind) = 0;
  // The target of a junction or symbolic link, as a Windows path.
  virtual OsResult<std::string> link_target(std::string_view path) = 0;

  // Sets the times that are given and keeps the others.
  virtual OsResult<void> set_times(std::string_view path, std::optional<FileTime> created,
                                   std::optional<FileTime> accessed,
                                   std::optional<FileTime> modified) = 0;
  // Sets the settable attribute bits (read-only, hidden, system, archive, offline, …).
  virtual OsResult<void> set_attributes(std::string_view path, std::uint32_t attributes) = 0;
  // The owner's SID text ("S-1-5-21-…").
  virtual OsResult<std::string> owner_sid(std::string_view path) = 0;
  virtual OsResult<void> set_owner_sid(std::string_view path, std::string_view sid) = 0;
  // The item's security descriptor as SDDL text (owner, group and DACL; GetNamedSecurityInfo),
  // links followed. A copy of a file does not carry it: the copy gets the descriptor of a new
  // item in its place.
  virtual OsResult<std::string> security_descriptor(std::string_view path) = 0;
  // Sets the descriptor (SDDL text) on the item and, for a real folder, on everything below it
  // (TreeSetNamedSecurityInfo); links below are set as themselves and never followed. Fails with
  // 1338 for a text that is not a descriptor.
  virtual OsResult<void> set_security_descriptor_tree(std::string_view path,
                                                      std::string_view sddl) = 0;

  virtual OsResult<std::unique_ptr<FileHandle>> open(std::string_view path,
                                                     const OpenOptions& options) = 0;

  // The path with links resolved and every component in its stored spelling.
  virtual OsResult<std::string> final_path(std::string_view path) = 0;
  // The file the host opens for this Windows path (what SQLite is given). Looked up without
  // regard to case; the last component may not exist yet.
  virtual OsResult<std::string> host_path(std::string_view path) = 0;
  // The other way: the Windows path that stands for a host path (what a native file dialog of
  // the host picked). Fails with 3 for a host path that stands for nothing of this PC.
  virtual OsResult<std::string> windows_path_of_host(std::string_view host) = 0;
};

// Convenience: the whole file's bytes, and writing a whole file (created or truncated).
OsResult<std::string> read_file(FileSystem& fs, std::string_view path);
// The file's first bytes, at most `limit` + 1 of them: a result longer than `limit` says the file
// is longer than that, and nothing beyond is read.
OsResult<std::string> read_file_up_to(FileSystem& fs, std::string_view path, std::size_t limit);
OsResult<void> write_file(FileSystem& fs, std::string_view path, std::string_view data,
                          Disposition disposition = Disposition::CreateAlways);
// Creates the folder and every missing folder above it; an existing one is success.
OsResult<void> create_directories(FileSystem& fs, std::string_view path);

}  // namespace quib::platform
