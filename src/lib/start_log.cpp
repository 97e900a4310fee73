// The start log: appended through the platform's files, bounded in size.
#include "lib/start_log.h"

#include <cstddef>
#include <span>
#include <string>

#include "base/time_text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::app {

OsResult<void> append_start_log(std::string_view data_folder, std::string_view line) {
  const std::string path = winpath::join(data_folder, kStartLogName);
  platform::OpenOptions options;
  options.access = platform::Access::ReadWrite;
  options.disposition = platform::Disposition::OpenAlways;
  auto file = TRY(os().files().open(path, options));
  const std::uint64_t size = TRY(file->size());
  // The size is checked before the append, so one line can carry the log past the limit: at
  // exactly 65536 bytes it still grows, and the next call empties it.
  if (size > kStartLogMaxBytes) TRY(file->set_size(0));
  // An opened file starts at offset 0; without this the new line would overwrite the oldest ones.
  TRY(file->seek(0, platform::SeekFrom::End));
  std::string text = format_rfc3339_utc(os().clock().now());
  text += ' ';
  text += line;
  text += "\r\n";
  // Time, line and CR LF go out in one write, whose error becomes the result.
  return file->write(std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace quib::app
