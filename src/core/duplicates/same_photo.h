// The same photo or video kept twice in another format or recompressed (IMG_0001.HEIC beside
// IMG_0001.JPG, IMG_0001 (1).jpg, an MP4 beside its MOV): found by name, media kind, capture
// date and a difference hash of the picture; the best copy of each set is kept and the others go
// to the program's trash in one journal run.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/organizer/media_kinds.h"
#include "core/trash/trash_context.h"
#include "platform/thumbnails.h"

namespace quib::duplicates {

// One file the search considers.
struct PhotoCandidate {
  std::string path;
  organizer::MediaKind kind = organizer::MediaKind::photo;  // photo or video
  std::uint64_t size = 0;  // 0 when the file's metadata could not be read
  // The local capture time in seconds since 1970-01-01 00:00 local (local time counted as if it
  // were UTC); none when the file has no capture date.
  std::optional<std::int64_t> capture_date;
  // The difference hash of the picture; none until computed, and when computing failed.
  std::optional<std::uint64_t> hash;
};

struct SamePhotoGroup {
  std::string keep;
  std::vector<std::string> redundant;  // never empty, in preference order
  bool operator==(const SamePhotoGroup&) const = default;
};

struct SamePhotoRemoval {
  std::uint32_t removed = 0;
  std::optional<std::string> first_error;
  bool operator==(const SamePhotoRemoval&) const = default;
};

// The keeper's key, compared field by field: a camera format first, then a name without a copy
// counter, then the larger file.
struct PhotoPreference {
  bool preferred_format = false;
  bool clean_name = false;
  std::uint64_t size = 0;
  auto operator<=>(const PhotoPreference&) const = default;
};

struct SimilarPhotos {
  std::vector<PhotoCandidate> similar;
  std::vector<PhotoCandidate> rest;
};

// The journal texts of the removal.
inline constexpr std::string_view kSamePhotoRunDescription =
    "Quitar fotos repetidas en otro formato";
inline constexpr std::string_view kSamePhotoReasonPrefix =
    "La misma foto en otro formato o recomprimida: se conserva ";
inline constexpr std::string_view kSamePhotoRunFailed =
    "No he podido empezar a quitar las fotos repetidas.";

// The size of the shell image the hash is made from.
inline constexpr std::uint32_t kHashImageSize = 96;
// Two hashes that differ in fewer bits than this are of the same picture.
inline constexpr int kSimilarBitsBelow = 7;

// Walks the folders in order (media_walk.h) and groups the photos and videos that are one
// picture. Capture dates are read only for files whose name key repeats, and hashes computed
// only for files whose name key and capture date repeat. Never fails: what cannot be read is
// left out. Touches nothing.
std::vector<SamePhotoGroup> find_same_photos(std::span<const std::string> folders);

// Sends the redundant copies of each group to the trash in one run "Quitar fotos repetidas en
// otro formato" of origin mantenimiento, each with the reason naming the keeper; a group whose
// keeper is no longer a regular file is skipped whole. No groups: no run. A run that cannot be
// opened answers kSamePhotoRunFailed with nothing touched; a copy that cannot go to the trash
// keeps its error as the first error if it is the first, and the others are still tried; a
// failure to close the run is ignored.
SamePhotoRemoval remove_same_photos(trash::TrashContext& context,
                                    std::span<const SamePhotoGroup> groups);

// The name key: the file stem lower-cased without trailing white space, with a final copy
// counter "(digits)" and the white space before it dropped (IMG_0001 (1).JPG → img_0001).
std::string photo_name_stem(std::string_view path);

// The difference hash of the file's shell image at 96 × 96 (its calling thread joins the
// multithreaded COM apartment once and never leaves it); none when there is no image.
std::optional<std::uint64_t> photo_difference_hash(std::string_view path);

// The difference hash of a bitmap: an 8 × 9 grid of cell means of the luma, one bit per pair of
// neighbouring cells of a row (1 when the left is brighter), row 0 in the high byte. None for a
// bitmap without pixels or whose bytes do not match its size.
std::optional<std::uint64_t> difference_hash_of(const platform::ShellBitmap& bitmap);

PhotoPreference same_photo_preference(const PhotoCandidate& candidate);

// Splits the candidates into those whose hash lies within 6 bits of the reference, and the
// rest (those without a hash among them); both keep the input order.
SimilarPhotos filter_similar_photos(std::vector<PhotoCandidate> candidates,
                                    std::uint64_t reference);

// The groups among the candidates: by name key and media kind, then by capture date to the
// second; in each set the preferred file with a hash keeps its similar copies. Sorted by the
// keeper's path, component by component, case-sensitive.
std::vector<SamePhotoGroup> group_same_photos(std::vector<PhotoCandidate> candidates);

}  // namespace quib::duplicates
