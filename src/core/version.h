// The program's version: reported by app_info and carried by the account and feedback
// documents.
#pragma once

#include <string_view>

namespace quib::core {

inline constexpr std::string_view kProductVersion = "1.22.9";

}  // namespace quib::core
