// The icons of the emulated PC's files: what ExtractIconExW and SHGetFileInfoW find in an
// executable or a shortcut. A file's icons live in state/icons/<id>.json
//   {"icons": [{"index": N, "width": W, "height": H, "color": bool, "bgra": Base64}]}
// and the file names its id in the extended attribute user.quib.icons, so the icons move with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace quib::platform::emulated {

struct StoredIcon {
  std::int32_t index = 0;
  IconPixels pixels;  // bgra may be empty when has_color is false
};

// Adds the icon to the host file's icons, replacing one of the same index. Fails with the host's
// error, or with 87 (invalid parameter) when the pixels do not fill width × height × 4 bytes.
OsResult<void> attach_icon(const std::filesystem::path& pc_dir, const std::filesystem::path& host,
                           const StoredIcon& icon);

// The host file's icons; none when it has none or their file cannot be read.
std::vector<StoredIcon> read_icons(const std::filesystem::path& pc_dir,
                                   const std::filesystem::path& host);

}  // namespace quib::platform::emulated
