// Internal to the emulated backend: a host item's Windows facts (times, attributes, what
// GetFileInformationByHandle reports) from its statx and the meta store, shared by the path
// facilities and the open handles.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/paths.h"

namespace quib::platform::emulated {

// A host time (seconds and nanoseconds since 1970) as a Windows file time.
FileTime file_time(std::int64_t seconds, std::int64_t nanoseconds);
FileTime file_time(const statx_timestamp& t);

// Opens an existing host file without changing its last-access time (plainly where the host
// refuses that for a file of another owner). Returns the descriptor, or -1 with errno set.
int open_keeping_access_time(const char* host, int flags);

// statx with the basic facts and the birth time.
OsResult<struct statx> host_statx(int dir_fd, const char* path, int flags);

bool is_folder_link(LinkType type);

// The creation time Windows reports: the stored one, else the host's birth time, else its
// last-write time.
FileTime created_time(const struct statx& sx, const StoredMeta& meta);
// The attribute bits of an item that is not a link; `reparse_tag` (when given) takes a stored
// tag that is not a name surrogate.
std::uint32_t attributes_of(const struct statx& sx, const StoredMeta& meta,
                            std::uint32_t* reparse_tag);
FileStat build_stat(const struct statx& sx, const StoredMeta& meta);
// A host link as the junction or symbolic link it stands for.
FileStat build_link_stat(const struct statx& sx, LinkType type);
FileInformation build_information(const struct statx& sx, const StoredMeta& meta,
                                  std::uint32_t serial);
// The item's own attributes (a link reports itself).
OsResult<FileStat> stat_from(const std::filesystem::path& host, const struct statx& sx);
OsResult<FileStat> entry_stat_from(int dir_fd, const char* name, const std::filesystem::path& folder,
                                   const struct statx& sx);

// Whether the item carries the read-only attribute.
bool read_only(const std::filesystem::path& host);

// Takes the whole-file OFD lock of a handle (F_RDLCK or F_WRLCK) without waiting: a lock someone
// else holds fails with a sharing violation.
OsResult<void> lock_handle(int fd, short type);

}  // namespace quib::platform::emulated
