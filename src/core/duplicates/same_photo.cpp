// The same-photo search and removal. The costly reads come in stages: names first (free),
// capture dates only for names that repeat (a property read each), hashes only for name and
// date pairs that repeat (a shell image each, which may decode a large HEIC or a video frame).
#include "core/duplicates/same_photo.h"

#include <algorithm>
#include <bit>
#include <map>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "base/win_path.h"
#include "core/duplicates/media_walk.h"
#include "core/organizer/capture_dates.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::duplicates {
namespace {

// The grid of the difference hash: 8 rows of 9 cells give 8 comparisons per row.
constexpr std::uint32_t kGridRows = 8;
constexpr std::uint32_t kGridColumns = 9;

// The last name of the path, ".." included; empty when the path has none.
std::string last_name(std::string_view path) {
  winpath::PathParts parts = winpath::split(path);
  return parts.components.empty() ? std::string() : std::move(parts.components.back());
}

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

// The stem is the name up to its last dot; a name whose only dot is its first character, and
// "..", are stems whole, without an extension.
NameParts split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The text without trailing Unicode white space: trimming both ends behind a character that is
// not white space leaves the front alone.
std::string trim_trailing_whitespace(std::string_view text) {
  std::string guarded = "x";
  guarded.append(text);
  return text::trim_unicode_whitespace(guarded).substr(1);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "foto (12)" → "foto": a final "(digits)" and the white space before it go.
std::string drop_copy_counter(std::string text) {
  if (!text.ends_with(')')) return text;
  const auto open = text.rfind('(');
  if (open == std::string::npos) return text;
  const std::string_view digits = std::string_view(text).substr(open + 1, text.size() - open - 2);
  if (digits.empty() || !std::ranges::all_of(digits, is_ascii_digit)) return text;
  return trim_trailing_whitespace(std::string_view(text).substr(0, open));
}

std::string name_key_of_stem(const std::string& stem) {
  return drop_copy_counter(trim_trailing_whitespace(text::to_lower(stem)));
}

bool is_preferred_extension(const std::optional<std::string>& extension) {
  if (!extension) return false;
  const std::string lower = text::to_lower(*extension);
  return lower == "heic" || lower == "heif" || lower == "mov";
}

// Greatest preference first; equal preferences keep their order.
void sort_by_preference(std::vector<PhotoCandidate>& candidates) {
  std::vector<std::pair<PhotoPreference, PhotoCandidate>> keyed;
  keyed.reserve(candidates.size());
  for (PhotoCandidate& candidate : candidates) {
    PhotoPreference preference = same_photo_preference(candidate);
    keyed.emplace_back(preference, std::move(candidate));
  }
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first > b.first; });
  candidates.clear();
  for (auto& [preference, candidate] : keyed) candidates.push_back(std::move(candidate));
}

// Paths ordered component by component, each by its bytes.
bool path_less(const std::string& a, const std::string& b) {
  const winpath::PathParts pa = winpath::split(a);
  const winpath::PathParts pb = winpath::split(b);
  return std::tie(pa.prefix, pa.has_root, pa.components) <
         std::tie(pb.prefix, pb.has_root, pb.components);
}

// The groups of one set of candidates sharing a name key, a media kind and a capture date.
void group_one_moment(std::vector<PhotoCandidate> members, std::vector<SamePhotoGroup>& groups) {
  sort_by_preference(members);
  while (members.size() >= 2) {
    PhotoCandidate keeper = std::move(members.front());
    members.erase(members.begin());
    // Without a picture the preferred file can be compared with nothing: the next one keeps.
    if (!keeper.hash) continue;
    SimilarPhotos split = filter_similar_photos(std::move(members), *keeper.hash);
    if (!split.similar.empty()) {
      SamePhotoGroup group{std::move(keeper.path), {}};
      for (PhotoCandidate& copy : split.similar) group.redundant.push_back(std::move(copy.path));
      groups.push_back(std::move(group));
    }
    members = std::move(split.rest);
  }
}

// A keeper still stands only as a regular file (links followed).
bool is_regular_file(const std::string& path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  return stat && !stat->is_directory() && !stat->is_name_surrogate();
}

}  // namespace

std::string photo_name_stem(std::string_view path) {
  return name_key_of_stem(split_name(last_name(path)).stem);
}

std::optional<std::uint64_t> difference_hash_of(const platform::ShellBitmap& bitmap) {
  const std::uint64_t w = bitmap.width;
  const std::uint64_t h = bitmap.height;
  if (w == 0 || h == 0 || bitmap.pixels.size() != w * h * 4) return std::nullopt;
  double cells[kGridRows][kGridColumns] = {};
  for (std::uint64_t r = 0; r < kGridRows; ++r) {
    // Every cell covers at least one pixel; in a picture smaller than the grid, neighbouring
    // cells share pixels.
    const std::uint64_t top = h * r / kGridRows;
    const std::uint64_t bottom = std::min(std::max(top + 1, h * (r + 1) / kGridRows), h);
    for (std::uint64_t c = 0; c < kGridColumns; ++c) {
      const std::uint64_t left = w * c / kGridColumns;
      const std::uint64_t right = std::min(std::max(left + 1, w * (c + 1) / kGridColumns), w);
      double sum = 0;
      for (std::uint64_t y = top; y < bottom; ++y) {
        for (std::uint64_t x = left; x < right; ++x) {
          const std::uint8_t* p = bitmap.pixels.data() + (y * w + x) * 4;  // B, G, R, unused
          sum += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
        }
      }
      cells[r][c] = sum / static_cast<double>((bottom - top) * (right - left));
    }
  }
  std::uint64_t hash = 0;
  for (std::uint32_t r = 0; r < kGridRows; ++r) {
    for (std::uint32_t c = 0; c + 1 < kGridColumns; ++c) {
      hash = (hash << 1) | (cells[r][c] > cells[r][c + 1] ? 1u : 0u);
    }
  }
  return hash;
}

std::optional<std::uint64_t> photo_difference_hash(std::string_view path) {
  // The shell answers only inside a COM apartment. This thread (the maintenance pass's) joins
  // the multithreaded one on its first picture and stays in it.
  thread_local bool joined_apartment = false;
  if (!joined_apartment) {
    (void)os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded);
    joined_apartment = true;
  }
  auto bitmap = os().thumbnails().shell_image(path, kHashImageSize, kHashImageSize,
                                              platform::ShellImageFlags::BiggerSizeOk);
  if (!bitmap) return std::nullopt;
  return difference_hash_of(*bitmap);
}

PhotoPreference same_photo_preference(const PhotoCandidate& candidate) {
  const NameParts name = split_name(last_name(candidate.path));
  const std::string stem = trim_trailing_whitespace(text::replace_invalid_utf8(name.stem));
  // A copy counter was dropped when the key differs from the whole stem.
  const bool counter_dropped =
      stem.ends_with(')') && name_key_of_stem(name.stem) != text::to_lower(stem);
  return {is_preferred_extension(name.extension), !counter_dropped, candidate.size};
}

SimilarPhotos filter_similar_photos(std::vector<PhotoCandidate> candidates,
                                    std::uint64_t reference) {
  SimilarPhotos split;
  for (PhotoCandidate& candidate : candidates) {
    const bool similar =
        candidate.hash && std::popcount(*candidate.hash ^ reference) < kSimilarBitsBelow;
    (similar ? split.similar : split.rest).push_back(std::move(candidate));
  }
  return split;
}

std::vector<SamePhotoGroup> group_same_photos(std::vector<PhotoCandidate> candidates) {
  // Photos and videos never meet.
  std::map<std::pair<std::string, organizer::MediaKind>, std::vector<PhotoCandidate>> by_name;
  for (PhotoCandidate& candidate : candidates) {
    std::string key = photo_name_stem(candidate.path);
    by_name[{std::move(key), candidate.kind}].push_back(std::move(candidate));
  }
  std::vector<SamePhotoGroup> groups;
  for (auto& [name, members] : by_name) {
    if (members.size() < 2) continue;
    // One moment to the second; a file without a capture date can never be grouped.
    std::map<std::int64_t, std::vector<PhotoCandidate>> by_date;
    for (PhotoCandidate& member : members) {
      if (member.capture_date) by_date[*member.capture_date].push_back(std::move(member));
    }
    for (auto& [date, moment] : by_date) {
      if (moment.size() >= 2) group_one_moment(std::move(moment), groups);
    }
  }
  std::ranges::stable_sort(groups, path_less, &SamePhotoGroup::keep);
  return groups;
}

std::vector<SamePhotoGroup> find_same_photos(std::span<const std::string> folders) {
  const std::vector<MediaFile> files = walk_media_files(folders);
  std::vector<std::string> keys;
  keys.reserve(files.size());
  std::map<std::string, std::size_t> files_per_key;
  for (const MediaFile& file : files) {
    keys.push_back(photo_name_stem(file.path));
    ++files_per_key[keys.back()];
  }

  // A name met once can have no copy: its file costs no property read.
  std::vector<PhotoCandidate> candidates;
  std::vector<std::string> candidate_keys;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files_per_key[keys[i]] < 2) continue;
    PhotoCandidate candidate{files[i].path, files[i].kind, files[i].size, std::nullopt,
                             std::nullopt};
    if (auto instant = organizer::capture_date_from_metadata(files[i].path)) {
      candidate.capture_date = instant->local_seconds();
    }
    candidates.push_back(std::move(candidate));
    candidate_keys.push_back(keys[i]);
  }

  // Only a name and moment met twice or more is worth a picture.
  std::map<std::pair<std::string, std::int64_t>, std::size_t> files_per_moment;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].capture_date) {
      ++files_per_moment[{candidate_keys[i], *candidates[i].capture_date}];
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].capture_date) continue;
    if (files_per_moment[{candidate_keys[i], *candidates[i].capture_date}] >= 2) {
      candidates[i].hash = photo_difference_hash(candidates[i].path);
    }
  }
  return group_same_photos(std::move(candidates));
}

SamePhotoRemoval remove_same_photos(trash::TrashContext& context,
                                    std::span<const SamePhotoGroup> groups) {
  SamePhotoRemoval outcome;
  if (groups.empty()) return outcome;
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt,
                              kSamePhotoRunDescription);
  if (!run) return {0, std::string(kSamePhotoRunFailed)};
  for (const SamePhotoGroup& group : groups) {
    // The copies go only while the file kept in their place is still there.
    if (!is_regular_file(group.keep)) continue;
    const std::string reason = std::string(kSamePhotoReasonPrefix) +
                               text::replace_invalid_utf8(winpath::file_name(group.keep).value_or(""));
    for (const std::string& copy : group.redundant) {
      auto sent = trash::send_to_trash(context, *run, copy, reason);
      if (sent) {
        ++outcome.removed;
      } else if (!outcome.first_error) {
        outcome.first_error = sent.error().text();
      }
    }
  }
  // The outcome stands even when the run cannot be closed.
  (void)trash::finish_run(context, *run);
  return outcome;
}

}  // namespace quib::duplicates
