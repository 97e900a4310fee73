// The Windows Search crawl scope of an emulated PC, kept in state/search_scope.json:
//   {"rules": [{"url": "file:///D:\\Fotos\\", "include": true, "overrideChildren": false,
//               "followFlags": 1}],
//    "failures": {"<call>": {"hresult": 2147942405, "message": "Acceso denegado."}}}
// An address is in the scope when the saved rule with the longest address that is a prefix of it
// (letter case ignored) includes it. A call named in "failures" ("CoCreateInstance",
// "GetCatalog", "GetCrawlScopeManager", "IncludedInCrawlScope", "AddUserScopeRule", "SaveAll")
// fails with that HRESULT and message (the system's message for the code when none is given)
// until the entry is removed. Rules added by a program stay in its manager until SaveAll.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quib::platform::emulated {

inline constexpr std::string_view kSearchScopeFile = "search_scope.json";

// A rule object as the file holds it.
nlohmann::json search_scope_rule(std::string_view url, bool include, bool override_children,
                                 std::uint32_t follow_flags);

}  // namespace quib::platform::emulated
