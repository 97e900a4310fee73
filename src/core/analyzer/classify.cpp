// Folder kinds and file categories. The junk rows are the cache folder table shared with the
// path guard and the cleanup rules, so the three never disagree about what a cache folder is.
#include "core/analyzer/classify.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/text.h"
#include "base/win_path.h"
#include "core/paths/cache_folders.h"
#include "core/paths/glob.h"

namespace quib::analyzer {
namespace {

using Components = std::vector<std::string>;

// A cache folder pattern already split into components, so that matching a folder does not split
// it again.
struct JunkRow {
  Components pattern;
  int days = 0;
};

// The table is built on the first call and only read afterwards. The language makes that first
// initialisation of a local static safe between threads, so folders may be classified on several
// threads without a lock. Rows keep the order of the shared table, which matters because the first
// match wins.
const std::vector<JunkRow>& junk_rows() {
  static const std::vector<JunkRow> rows = [] {
    std::vector<JunkRow> out;
    for (const auto& row : paths::cache_folder_patterns()) {
      out.push_back({paths::pattern_components(row.pattern), row.days});
    }
    return out;
  }();
  return rows;
}

// The screen-recording folder names below the library's "vídeos", lower-cased.
constexpr std::array<std::string_view, 8> kRecordingFolders = {
    "screen recordings",       "bildschirmaufnahmen",         "gravações de tela",
    "gravações de ecrã",       "grabaciones de pantalla",     "enregistrements d'écran",
    "enregistrements d’écran", "registrazioni dello schermo",
};

// Sorted, for binary search.
constexpr std::array<std::string_view, 27> kPhotoExtensions = {
    "apng",  "arw",  "avif", "bmp", "cr2",  "cr3", "dng", "gif",  "heic",
    "heics", "heif", "jfif", "jpe", "jpeg", "jpg", "jxl", "nef",  "orf",
    "pef",   "png",  "raf",  "raw", "rw2",  "srw", "tif", "tiff", "webp"};
constexpr std::array<std::string_view, 17> kVideoExtensions = {
    "3g2", "3gp",  "avi", "flv", "hevc", "m2ts", "m4v",  "mkv", "mov",
    "mp4", "mpeg", "mpg", "mts", "ogv",  "qt",   "webm", "wmv"};
constexpr std::array<std::string_view, 18> kDocumentExtensions = {
    "csv", "doc",   "docx", "epub", "key",  "md",  "numbers", "odp", "ods",
    "odt", "pages", "pdf",  "ppt",  "pptx", "rtf", "txt",     "xls", "xlsx"};

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& list) {
  return std::is_sorted(list.begin(), list.end());
}
// A binary search over an unsorted list would silently miss entries, so an extension added out of
// order stops the build instead. The order is by bytes: digits come before letters (3g2, 3gp, avi)
// and a shorter prefix first (jpe, jpeg, jpg).
static_assert(sorted(kPhotoExtensions) && sorted(kVideoExtensions) && sorted(kDocumentExtensions));

// Expects the extension lower-cased and without its dot, as the lists hold it.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
  return std::binary_search(list.begin(), list.end(), extension);
}

// The components of `path` after those of `root`, when `path` lies inside `root`.
std::optional<std::span<const std::string>> rest_below(const Components& path,
                                                       const Components& root) {
  if (!winpath::components_start_with(path, root)) return std::nullopt;
  // The span points into `path`, so that list must outlive it; a path equal to `root` gives an
  // empty span.
  return std::span<const std::string>(path).subspan(root.size());
}

// Both lengths are compared too, so a match is exact in depth: {"windows"} does not match
// windows\system32. A "*" stands for exactly one component, whatever its name: users, ana,
// downloads matches {"users", "*", "downloads"}.
bool is(std::span<const std::string> rest, std::initializer_list<std::string_view> names) {
  return std::equal(
      rest.begin(), rest.end(), names.begin(), names.end(),
      [](const std::string& part, std::string_view name) { return name == "*" || part == name; });
}

// Only the top folder of each tree is recognised here; what lies below gets its kind from the
// parent in classify_folder.
std::optional<FolderKind> system_folder_kind(std::span<const std::string> rest) {
  if (is(rest, {"users", "*", "appdata", "local", "programs"})) return FolderKind::Programs;
  if (is(rest, {"users", "*", "downloads"})) return FolderKind::Downloads;
  if (is(rest, {"windows"})) return FolderKind::Windows;
  if (is(rest, {"programdata"}) || is(rest, {"program files"}) ||
      is(rest, {"program files (x86)"})) {
    return FolderKind::Programs;
  }
  return std::nullopt;
}

std::optional<FolderKind> library_folder_kind(std::span<const std::string> rest) {
  // The size test comes first because it also guards the two element reads.
  if (rest.size() == 2 && rest[0] == "vídeos" &&
      std::find(kRecordingFolders.begin(), kRecordingFolders.end(), rest[1]) !=
          kRecordingFolders.end()) {
    return FolderKind::Captures;
  }
  if (is(rest, {"imágenes", "capturas de pantalla"})) return FolderKind::Captures;
  if (is(rest, {"álbumes"})) return FolderKind::Albums;
  if (is(rest, {"descargas"})) return FolderKind::Downloads;
  if (is(rest, {"aplicaciones"})) return FolderKind::Programs;
  return std::nullopt;
}

// Bytes outside A to Z must be identical, and texts of different length are unequal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Where char is signed, the bytes of a non-ASCII character are negative and would pass the
// comparison without the cast.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// pagefile.sys, hiberfil.sys or swapfile.sys directly in the system drive's root.
bool is_system_root_paging_file(const ClassifyContext& context, std::string_view path) {
  auto name = winpath::file_name(path);
  if (!name) return false;
  // No character outside ASCII lower-cases into these ASCII names, so an ASCII comparison
  // decides before the path is lower-cased as a whole.
  if (!ascii_iequal(*name, "pagefile.sys") && !ascii_iequal(*name, "hiberfil.sys") &&
      !ascii_iequal(*name, "swapfile.sys")) {
    return false;
  }
  const Components components = path_components(path);
  // One component more than the root means directly in it. With the root c:, c:\pagefile.sys has
  // two components and matches, while c:\old\pagefile.sys has three and does not.
  return components.size() == context.system_root.size() + 1 &&
         winpath::components_start_with(components, context.system_root);
}

// The paging files are tested first because "sys" is in no extension list, which would make them
// Otros.
FileCategory by_name(const ClassifyContext& context, std::string_view path) {
  if (is_system_root_paging_file(context, path)) return FileCategory::Sistema;
  return category_by_extension(path);
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
  return winpath::lowercase_components(path);
}

PathPair split_path_pair(std::string_view first, std::string_view second) {
  return PathPair{path_components(first), path_components(second)};
}

ClassifyContext classify_context(std::string_view system_root, std::string_view library_root) {
  auto [system, library] = split_path_pair(system_root, library_root);
  return ClassifyContext{std::move(system), std::move(library)};
}

// A folder's parent must be classified first: most of a tree gets its kind only through `parent`,
// not from its own path.
FolderClass classify_folder(const ClassifyContext& context, std::string_view folder,
                            FolderClass parent) {
  const Components components = path_components(folder);
  const auto system_rest = rest_below(components, context.system_root);
  if (system_rest) {
    // Tested before the parent's kind is passed down, so that a cache folder inside Windows or a
    // program folder still becomes Junk, with the days of its own row.
    for (const JunkRow& row : junk_rows()) {
      if (paths::glob_match_components(*system_rest, row.pattern)) {
        return {FolderKind::Junk, row.days};
      }
    }
    // Also ahead of the inheritance: the parent is normally of kind Windows, which would otherwise
    // be returned.
    if (is(*system_rest, {"windows", "winsxs"})) return {FolderKind::ComponentStore, parent.days};
  }
  // This keeps a whole tree in one kind, and a Junk folder's days with it. The tests below
  // therefore run only under a Plain parent: a .quib folder inside Downloads stays Downloads.
  if (parent.kind != FolderKind::Plain) return parent;
  if (!components.empty()) {
    if (components.back() == "$recycle.bin") return {FolderKind::RecycleBin, parent.days};
    if (components.back() == ".quib") return {FolderKind::QuibTrash, parent.days};
  }
  if (system_rest) {
    if (auto kind = system_folder_kind(*system_rest)) return {*kind, parent.days};
  }
  // A library on the system drive gets here as well, since a system folder test without a match
  // does not end the search.
  if (auto library_rest = rest_below(components, context.library_root)) {
    if (auto kind = library_folder_kind(*library_rest)) return {*kind, parent.days};
  }
  return {FolderKind::Plain, parent.days};
}

FileClass classify_file(const ClassifyContext& context, FolderClass folder, std::string_view path,
                        double age_days) {
  switch (folder.kind) {
    case FolderKind::Programs:
      return {FileCategory::Programas, std::nullopt};
    case FolderKind::Windows:
    case FolderKind::ComponentStore:
      return {FileCategory::Sistema, std::nullopt};
    case FolderKind::RecycleBin:
      return {FileCategory::Basura, RecoverableBucket::RecycleBin};
    case FolderKind::Junk:
      // The limit is inclusive: with 7 days, a file aged 7.0 is Basura and one aged 6.9 is Otros,
      // whatever its extension.
      if (age_days >= folder.days) return {FileCategory::Basura, RecoverableBucket::Temp};
      return {FileCategory::Otros, std::nullopt};
    case FolderKind::Captures:
      // A younger file leaves the switch and is classed by name: a png aged 0.5 days is Fotos, and
      // Basura from 1.0 on. Downloads work the same way.
      if (age_days >= 1.0) return {FileCategory::Basura, RecoverableBucket::Screenshots};
      break;
    case FolderKind::Downloads:
      if (age_days >= 1.0) return {FileCategory::Basura, RecoverableBucket::Downloads};
      break;
    case FolderKind::QuibTrash:
      // upsert_file_index asserts that it is never given this category, so the caller has to keep
      // these files out of the index.
      return {FileCategory::PapeleraQuib, std::nullopt};
    case FolderKind::Albums:
    case FolderKind::Plain:
      break;
  }
  return {by_name(context, path), std::nullopt};
}

FileCategory category_by_extension(std::string_view path) {
  auto extension = winpath::extension(path);
  if (!extension || extension->empty()) return FileCategory::Otros;
  std::string lower;
  // An ASCII extension is lowered in place, byte by byte; only others need the general lowering.
  if (is_ascii(*extension)) {
    lower = *extension;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    lower = text::to_lower(*extension);
  }
  // No extension is in two lists, so the order of these tests does not affect the result.
  if (listed(kPhotoExtensions, lower)) return FileCategory::Fotos;
  if (listed(kVideoExtensions, lower)) return FileCategory::Videos;
  if (listed(kDocumentExtensions, lower)) return FileCategory::Documentos;
  return FileCategory::Otros;
}

}  // namespace quib::analyzer
