// The keep rules work on lower-cased components so that "D:\Casa\IMÁGENES" and
// "d:\casa\Imágenes" are one folder, as Windows sees them.
#include "core/duplicates/keep_rules.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"

namespace quib::duplicates {

namespace {

// The lower-cased names that the rank looks for below the root.
constexpr std::string_view kImages = "imágenes";
constexpr std::string_view kVideos = "vídeos";
constexpr std::string_view kDocuments = "documentos";
constexpr std::string_view kDownloads = "descargas";
constexpr std::string_view kDesktop = "escritorio";

// Only ASCII digits count and the range is not checked: "2021" and "0000" pass, "2021b" does not.
bool is_year(std::string_view name) {
  return name.size() == 4 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_media_folder(std::string_view name) { return name == kImages || name == kVideos; }

}  // namespace

bool is_under_any_folder(std::span<const std::string> folders, std::string_view path) {
  const auto components = winpath::lowercase_components(path);
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    // The size test must be strict because a prefix match alone would also accept the folder's own
    // path.
    const auto prefix = winpath::lowercase_components(folder);
    return components.size() > prefix.size() && winpath::components_start_with(components, prefix);
  });
}

KeepRank keep_priority(const SearchScope& scope, std::string_view path) {
  const auto components = winpath::lowercase_components(path);
  // An input folder holds what has not been sorted yet, wherever it lies.
  for (const std::string& input : scope.inputs) {
    // There is no size test here, unlike in is_under_any_folder, so the input folder's own path
    // also gets rank 3.
    if (winpath::components_start_with(components, winpath::lowercase_components(input))) {
      return {3, kWhyInputFolder};
    }
  }
  const auto root = winpath::lowercase_components(scope.root);
  if (!winpath::components_start_with(components, root)) return {2, kWhyOldest};
  // The prefix match above guarantees at least as many components as the root has, so this
  // unsigned subtraction cannot wrap.
  const std::size_t below = components.size() - root.size();
  if (below == 0) return {2, kWhyOldest};
  const std::string& first = components[root.size()];
  // The count is tested first so that the second name exists before it is read. The year must come
  // directly below the media folder: with root D:\Casa, Vídeos\2021\a.mp4 gets 0 but
  // Vídeos\Viaje\2021\a.mp4 falls through to 1.
  if (below >= 2 && is_media_folder(first) && is_year(components[root.size() + 1])) {
    return {0, kWhyOrderedLibrary};
  }
  if (is_media_folder(first)) return {1, kWhyLibrary};
  if (first == kDocuments) return {1, kWhyDocuments};
  if (first == kDownloads || first == kDesktop) return {3, kWhyDownloadsOrDesktop};
  return {2, kWhyOldest};
}

void sort_in_keep_order(std::vector<CopyToOrder>& copies) {
  std::stable_sort(copies.begin(), copies.end(), [](const CopyToOrder& a, const CopyToOrder& b) {
    if (a.rank.rank != b.rank.rank) return a.rank.rank < b.rank.rank;
    if (a.modified != b.modified) {
      // The times differ here, so at most one is missing; after these two tests both hold a value
      // to compare.
      if (!a.modified) return true;
      if (!b.modified) return false;
      return *a.modified < *b.modified;
    }
    return a.path.size() < b.path.size();
  });
}

bool is_risky(std::span<const CopyToOrder> copies) {
  return std::any_of(copies.begin(), copies.end(), [](const CopyToOrder& copy) {
    auto extension = winpath::extension(copy.path);
    // One copy is enough to make the group risky, whatever the others are called.
    if (!extension) return true;
    const std::string lower = text::to_lower(*extension);
    return std::find(std::begin(kKnownTypes), std::end(kKnownTypes), lower) ==
           std::end(kKnownTypes);
  });
}

bool is_auto(std::span<const CopyToOrder> ordered) {
  // The emptiness test must come first, as front() and begin() + 1 need an element.
  if (ordered.empty() || is_risky(ordered) || ordered.front().rank.rank != 0) return false;
  // A second copy of rank 0 or 1 blocks the group: ranks 0, 2, 3 pass, 0, 1, 3 do not.
  return std::all_of(ordered.begin() + 1, ordered.end(), [](const CopyToOrder& copy) {
    return copy.rank.rank == 2 || copy.rank.rank == 3;
  });
}

}  // namespace quib::duplicates
