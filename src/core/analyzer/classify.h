// Classification of the analysis: the kind of every walked folder (which passes down to its
// subfolders) and the category and recoverable bucket of every file, from the path and the
// file's age alone. Pure: it reads only its arguments and fixed tables, on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analyzer/index.h"

namespace quib::analyzer {

enum class FolderKind : std::uint8_t {
  Plain,           // everything not below; every drive root starts as Plain
  Programs,        // Program Files, ProgramData, per-user Programs, the library's Aplicaciones
  Windows,         // the Windows folder of the system drive
  RecycleBin,      // a $Recycle.Bin folder
  Junk,            // a folder of the cache folder table; `days` is its row's minimum age
  Captures,        // the library's screenshot and screen-recording folders
  Downloads,       // a user's Downloads on the system drive, the library's Descargas
  Albums,          // the library's Álbumes (entries are hard links)
  ComponentStore,  // Windows\WinSxS of the system drive (hard-linked into Windows)
  QuibTrash,       // a folder named .quib
};

// A folder's kind with its day count (meaningful for Junk only; passed down unchanged).
struct FolderClass {
  FolderKind kind = FolderKind::Plain;
  int days = 0;
  bool operator==(const FolderClass&) const = default;
};

// The part of the recoverable space a file counts toward.
enum class RecoverableBucket : std::uint8_t { RecycleBin, Temp, Screenshots, Downloads };

struct FileClass {
  FileCategory category = FileCategory::Otros;
  std::optional<RecoverableBucket> bucket;
  bool operator==(const FileClass&) const = default;
};

// The lower-cased components of a path (winpath::lowercase_components): C:\Users\Ana gives
// c:, users, ana.
std::vector<std::string> path_components(std::string_view path);

// The component lists of two paths, in the same order.
struct PathPair {
  std::vector<std::string> first;
  std::vector<std::string> second;
};
PathPair split_path_pair(std::string_view first, std::string_view second);

// What classification knows of the run: the system root's and the library root's components.
struct ClassifyContext {
  std::vector<std::string> system_root;
  std::vector<std::string> library_root;
};
// The context of a system root ("C:\") and a library root.
ClassifyContext classify_context(std::string_view system_root, std::string_view library_root);

// The kind of `folder` whose parent has `parent`. The first matching test wins: a folder of the
// cache folder table below the system drive (Junk with its days); Windows\WinSxS of the system
// drive (ComponentStore); the parent's kind when it is not Plain; $Recycle.Bin and .quib at any
// depth; the exact system folders below the system drive; the exact library folders below the
// library root; else Plain.
FolderClass classify_folder(const ClassifyContext& context, std::string_view folder,
                            FolderClass parent);

// The category and bucket of the file at `path` in a folder of class `folder`, `age_days` old.
FileClass classify_file(const ClassifyContext& context, FolderClass folder, std::string_view path,
                        double age_days);

// By the file name's extension: fotos, videos, documentos, or otros (no name, "..", no dot, a
// leading dot only, an empty or unknown extension).
FileCategory category_by_extension(std::string_view path);

}  // namespace quib::analyzer
