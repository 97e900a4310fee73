// The JSON documents that the emulated OS keeps under state/ of a PC (the Store's packages, the
// search index's scope, …): read whole with a size bound, written through a temporary file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace quib::platform::emulated {

// Tests, quib-pc and the program write these files; anything larger is not such a document.
inline constexpr std::size_t kMaxStateDocumentBytes = 16 * 1024 * 1024;

// state/<file_name> as a JSON object; a missing, oversized or unreadable file, or one that holds
// no object, gives an empty object.
nlohmann::json read_state_document(const std::filesystem::path& pc_dir, std::string_view file_name);
// Writes state/<file_name> (creating state/) through a temporary file renamed over it, so that
// a reader never sees half a document. Invalid UTF-8 in texts is replaced.
void write_state_document(const std::filesystem::path& pc_dir, std::string_view file_name,
                          const nlohmann::json& doc);

}  // namespace quib::platform::emulated
