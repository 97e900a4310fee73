// The library's photos and videos in the Windows Search index: <root>\Imágenes and <root>\Vídeos
// get a user scope rule each when the index's crawl scope does not cover them yet. System
// folders are never added.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::organizer {

inline constexpr std::string_view kSearchIndexFailed =
    "No se pudieron añadir tus fotos y vídeos al índice de Windows: {}";

// <root>\Imágenes, then <root>\Vídeos.
std::vector<std::string> library_media_folders(std::string_view root);

// "file:///<folder>\" for an existing, real folder (no link) given as a plain drive path (a
// drive, its root separator and plain names), in valid Unicode, outside the Windows folder,
// Program Files (also x86) and ProgramData as their variables name them (defaults
// C:\Windows, …); trailing backslashes of the folder dropped. Nothing for any other folder.
std::optional<std::string> crawl_scope_url(std::string_view folder);

// Adds a user scope rule (include, children not overridden, complex addresses indexed) for each
// qualifying folder that the crawl scope does not include yet, and saves them when any was
// added; the number added. Touches no COM when no folder qualifies. The first failing call ends
// it with kSearchIndexFailed over the failure's description and its HRESULT, and nothing added
// in this call is saved.
Result<std::uint32_t, std::string> add_to_search_index(std::span<const std::string> folders);

}  // namespace quib::organizer
