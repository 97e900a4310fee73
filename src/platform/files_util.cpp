// Whole-file helpers over the FileSystem facility.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "base/win_path.h"
#include "platform/files.h"
#include "platform/listing_names.h"

namespace quib::platform {

// Reads until a read returns 0 bytes instead of asking for the size first, so a file that grows or
// shrinks meanwhile is taken as it is met. A failed read drops what was gathered.
OsResult<std::string> read_file(FileSystem& fs, std::string_view path) {
  auto handle =
      TRY(fs.open(path, OpenOptions{Access::Read, Disposition::OpenExisting, Share::ReadWrite}));
  std::string data;
  std::array<std::byte, 64 * 1024> buffer{};
  for (;;) {
    std::size_t n = TRY(handle->read(buffer));
    if (n == 0) break;
    data.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  return data;
}

OsResult<std::string> read_file_up_to(FileSystem& fs, std::string_view path, std::size_t limit) {
  auto handle =
      TRY(fs.open(path, OpenOptions{Access::Read, Disposition::OpenExisting, Share::ReadWrite}));
  std::string data;
  std::array<std::byte, 64 * 1024> buffer{};
  // One byte past the limit tells the caller the file is longer, however it grows meanwhile.
  while (data.size() <= limit) {
    // With a limit of 100,000, the first full read asks for 65,536 bytes and the next for at most
    // 34,465, so the result stops at 100,001.
    const std::size_t want = std::min(buffer.size(), limit + 1 - data.size());
    std::size_t n = TRY(handle->read(std::span(buffer).first(want)));
    if (n == 0) break;
    data.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  return data;
}

OsResult<void> write_file(FileSystem& fs, std::string_view path, std::string_view data,
                          Disposition disposition) {
  auto handle = TRY(fs.open(path, OpenOptions{Access::Write, disposition, Share::Read}));
  TRY(handle->write(std::as_bytes(std::span(data.data(), data.size()))));
  // Opening an existing file without truncation keeps any longer old tail: cut it off so the
  // file holds exactly `data`.
  if (disposition == Disposition::OpenExisting || disposition == Disposition::OpenAlways) {
    TRY(handle->set_size(data.size()));
  }
  return {};
}

void warn_unreadable_name(std::string_view folder) {
  const std::string line = std::string(kUnreadableNameSkipped) + std::string(folder) + "\n";
  // fputs needs a terminating null, which a string_view does not promise, hence the joined string.
  std::fputs(line.c_str(), stderr);
}

// Works from the deepest missing folder upwards: for C:\a\b\c with only C:\a present, the calls
// recurse to C:\a, then create b and c on the way back.
OsResult<void> create_directories(FileSystem& fs, std::string_view path) {
  if (fs.stat(path, Follow::Links)) return {};
  // A root may be its own parent; the comparison ends the recursion there.
  if (auto parent = winpath::parent(path); parent && *parent != path) {
    TRY(create_directories(fs, *parent));
  }
  auto made = fs.create_directory(path);
  // Another process may create the folder after the stat above, so finding it already there counts
  // as success.
  if (!made && made.error().code != win::kAlreadyExists) return fail(made.error());
  return {};
}

}  // namespace quib::platform
