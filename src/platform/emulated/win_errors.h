// The Windows error table of the emulated PC: every failure leaves the backend as a Windows
// error code with that code's Spanish system message; host errno values never leave it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/core_error.h"

namespace quib::platform::emulated {

// The Spanish system message of a Windows error code.
std::string_view windows_message(std::uint32_t code);
OsError win_error(std::uint32_t code);
// The Windows code that best describes a host errno value.
std::uint32_t code_from_errno(int err);
OsError errno_error(int err);

}  // namespace quib::platform::emulated
