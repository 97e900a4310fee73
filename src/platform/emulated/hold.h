// Internal to the emulated backend: holding a host file open the way another Windows program
// would, so that the PC refuses to delete, rename or exclusively open it.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace quib::platform::emulated {

// Opens the host file and takes a whole-file OFD read lock on it, without waiting. The file is
// held until the returned descriptor is closed (or the process ends). Fails with 32 when
// someone holds it exclusively, with the mapped error when it cannot be opened.
OsResult<int> hold_file(const std::filesystem::path& host_path);

}  // namespace quib::platform::emulated
