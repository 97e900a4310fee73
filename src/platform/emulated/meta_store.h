// Internal to the emulated backend: what Windows keeps about a file that the host file system
// lacks (attribute bits, a non-surrogate reparse tag, the owner SID, a settable creation time),
// stored in extended attributes of the host file so that it moves with the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::platform::emulated {

// The extended attributes, each holding decimal text (the owner: the SID text).
inline constexpr const char* kAttrsXattr = "user.quib.attrs";      // attribute bits
inline constexpr const char* kReparseXattr = "user.quib.reparse";  // reparse tag
inline constexpr const char* kOwnerXattr = "user.quib.owner";      // owner SID
inline constexpr const char* kCtimeXattr = "user.quib.ctime";      // creation time, 100 ns ticks
                                                                   // since the Unix epoch
inline constexpr const char* kSecurityXattr = "user.quib.sd";      // security descriptor (SDDL)
// A file's version resource as JSON text: {"translation": "LLLLCCCC" (hex, optional),
// "strings": {"040904B0": {"ProductName": "…", "FileDescription": "…"}}}.
inline constexpr const char* kVersionXattr = "user.quib.version";
inline constexpr std::size_t kMaxVersionResource = 16 * 1024;
// A file's property-store dates (the shell's media dates): decimal FILETIME ticks.
inline constexpr const char* kDateTakenXattr = "user.quib.datetaken";
inline constexpr const char* kDateEncodedXattr = "user.quib.dateencoded";
// The longest descriptor text kept.
inline constexpr std::size_t kMaxSecurityDescriptor = 4096;

struct StoredMeta {
  std::optional<std::uint32_t> attributes;
  std::optional<std::uint32_t> reparse_tag;
  std::optional<std::string> owner_sid;
  std::optional<std::int64_t> created_ticks;
};

// What the item itself carries (a symbolic link carries nothing: the host allows no user
// attributes on links). Unreadable or malformed values count as absent.
StoredMeta read_meta(const std::filesystem::path& host);
StoredMeta read_meta(int fd);
// The same for the entry `name` of the open folder `dir_fd`, whose host path is `folder`/`name`:
// the names are listed relative to the folder, and the entry's path is built only when it
// carries some.
StoredMeta read_meta_at(int dir_fd, const char* name, const std::filesystem::path& folder);

// Stores one value on the item (never following a link); nothing removes it.
OsResult<void> store_attributes(const std::filesystem::path& host,
                                std::optional<std::uint32_t> attributes);
OsResult<void> store_reparse_tag(const std::filesystem::path& host,
                                 std::optional<std::uint32_t> tag);
OsResult<void> store_owner_sid(const std::filesystem::path& host, std::optional<std::string> sid);
OsResult<void> store_created_ticks(const std::filesystem::path& host,
                                   std::optional<std::int64_t> ticks);
// The item's own security descriptor text (never following a link); none when it carries none.
std::optional<std::string> read_security_descriptor(const std::filesystem::path& host);
OsResult<void> store_security_descriptor(const std::filesystem::path& host, std::string_view sddl);
std::optional<std::string> read_security_descriptor(int fd);
// The file's version resource text (never following a link); none when it has none.
std::optional<std::string> read_version_resource(const std::filesystem::path& host);
OsResult<void> store_version_resource(const std::filesystem::path& host, std::string_view json);
// Copies onto the open file `to` what Windows keeps inside a file's own content, so that a copy
// carries it as the copied bytes would: the property-store dates and the version resource of
// the open file `from`. What `from` lacks is not written.
OsResult<void> copy_content_meta(int from, int to);
// The same on an open descriptor.
OsResult<void> store_attributes(int fd, std::optional<std::uint32_t> attributes);
OsResult<void> store_owner_sid(int fd, std::optional<std::string> sid);
OsResult<void> store_security_descriptor(int fd, std::string_view sddl);
OsResult<void> store_created_ticks(int fd, std::optional<std::int64_t> ticks);

}  // namespace quib::platform::emulated
