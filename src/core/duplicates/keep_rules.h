// Which copy of a set of identical files stays: the keep rank of a copy with its reason, the
// order of the copies of a group, and the flags that say whether a group may go without asking.
// All of it is pure: paths are compared by their lower-cased components, nothing is read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/duplicates/search_scope.h"
#include "platform/files.h"

namespace quib::duplicates {

inline constexpr std::string_view kWhyOrderedLibrary = "está en la biblioteca ordenada";
inline constexpr std::string_view kWhyLibrary = "está en la biblioteca";
inline constexpr std::string_view kWhyDocuments = "está en Documentos";
inline constexpr std::string_view kWhyOldest = "es la más antigua";
inline constexpr std::string_view kWhyDownloadsOrDesktop = "está en Descargas o el Escritorio";
inline constexpr std::string_view kWhyInputFolder = "en la carpeta de entrada";

// The 58 file types whose duplicates may go without a second look, lower-cased.
inline constexpr std::string_view kKnownTypes[] = {
    "jpg",  "jpeg", "heic", "heif", "png",  "gif", "webp", "bmp", "tif", "tiff", "dng",   "raw",
    "cr2",  "nef",  "arw",  "mov",  "mp4",  "m4v", "3gp",  "avi", "mkv", "wmv",  "mpg",   "mpeg",
    "mts",  "m2ts", "webm", "mp3",  "m4a",  "wav", "flac", "aac", "ogg", "wma",  "pdf",   "doc",
    "docx", "xls",  "xlsx", "ppt",  "pptx", "odt", "ods",  "odp", "rtf", "epub", "pages", "numbers",
    "key",  "zip",  "rar",  "7z",   "tar",  "gz",  "iso",  "exe", "msi", "dmg"};

// A copy's keep rank, 0 (best) to 3, with its reason text.
struct KeepRank {
  int rank = 2;
  std::string_view reason = kWhyOldest;
  bool operator==(const KeepRank&) const = default;
};

// Whether `path` lies strictly below one of `folders` (a folder is not under itself; a folder
// with no components holds every path that has one).
bool is_under_any_folder(std::span<const std::string> folders, std::string_view path);

// The copy's rank: an input folder first (3), then outside the root (2), then by the first one
// or two names below the root: Imágenes or Vídeos with a four-digit year folder (0), Imágenes,
// Vídeos or Documentos (1), Descargas or Escritorio (3), anything else (2).
KeepRank keep_priority(const SearchScope& scope, std::string_view path);

// One copy as the keep order sees it.
struct CopyToOrder {
  std::string path;
  std::optional<platform::FileTime> modified;
  KeepRank rank;
};

// Puts the copies in keep order, a stable sort: lower rank first, then the older last-write
// time (an unknown time first), then the shorter path in bytes; otherwise as given.
void sort_in_keep_order(std::vector<CopyToOrder>& copies);

// Whether any copy's extension is missing from kKnownTypes (no extension counts as missing).
bool is_risky(std::span<const CopyToOrder> copies);

// Whether a group in keep order may go without asking: not risky, the kept copy of rank 0 and
// every other copy of rank 2 or 3.
bool is_auto(std::span<const CopyToOrder> ordered);

}  // namespace quib::duplicates
