// Finding and filing loose documents. The probe with an exclusive open only asks whether another
// program has the file open; it is closed before the move.
#include "core/maintenance/loose_documents.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/text.h"
#include "base/win_path.h"
#include "core/trash/file_ops.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using std::string_view;

// The age is counted from a file's last write, so each edit of a document starts the wait again.
struct SourceFolder {
  string_view name;
  std::chrono::seconds min_age;
};
// The array order is the result's order: everything from Descargas comes before anything from
// Escritorio. 2,592,000 s is 30 times 86,400 s.
constexpr std::array<SourceFolder, 2> kSources = {{
    {"Descargas", std::chrono::seconds{86'400}},
    {"Escritorio", std::chrono::seconds{2'592'000}},
}};
// Entries are lowercase and carry no dot, because the lookup compares them with the lowercased
// extension; an entry with a capital letter would never match.
constexpr std::array<string_view, 17> kDocumentExtensions = {
    "pdf", "doc", "docx", "docm", "odt", "rtf",   "xls",   "xlsx",    "xlsm",
    "ods", "ppt", "pptx", "odp",  "epub", "pages", "numbers", "key"};
// The longest listed extension, "numbers", has 7 bytes, so this limit turns away no listed one. A
// longer entry than 15 bytes would need it raised.
constexpr std::size_t kMaxExtensionBytes = 15;

bool is_document_name(string_view name) {
  auto extension = winpath::extension(name);
  if (!extension || extension->empty() || extension->size() > kMaxExtensionBytes ||
      !text::valid_utf8(*extension)) {
    return false;
  }
  std::string lower = text::ascii_lowercase(*extension);
  return std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), lower) !=
         kDocumentExtensions.end();
}

// Every failed open counts as held, whatever the reason, so a file that may not be read stays in
// place too. Share::None makes the open fail while another program has the file open for reading
// or writing.
bool held_by_another_program(string_view path) {
  return !os().files().open(path, platform::OpenOptions{platform::Access::Read,
                                                        platform::Disposition::OpenExisting,
                                                        platform::Share::None});
}

// The year of `at` on the PC's local clock.
int local_year(platform::FileTime at) {
  // The offset is asked for the instant itself, not for today, so summer time counts as it was
  // then. A file written at 23:30 UTC on 31 December 2023 belongs to 2024 on a PC at UTC+1.
  auto utc = std::chrono::time_point_cast<std::chrono::system_clock::duration>(at);
  auto local = utc + os().clock().utc_offset(utc);
  return static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(local)).year());
}

}  // namespace

std::vector<LooseDocument> find_loose_documents(string_view library_root, platform::FileTime now) {
  std::vector<LooseDocument> found;
  std::string base = winpath::join(library_root, "Documentos");
  for (const auto& source : kSources) {
    std::string folder = winpath::join(library_root, source.name);
    auto entries = os().files().list(folder);
    // A source folder that can't be listed is passed over, and the other one is still searched.
    if (!entries) continue;
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
      std::string path = winpath::join(folder, entry.name);
      // NoLinks describes the link itself; following it would hide the link from the surrogate
      // test below.
      auto stat = os().files().stat(path, platform::Follow::NoLinks);
      if (!stat) continue;
      constexpr std::uint32_t kSkipped =
          platform::attr::kHidden | platform::attr::kSystem | platform::attr::kDirectory;
      if ((stat->attributes & kSkipped) != 0 || stat->is_name_surrogate()) continue;
      if (entry.name.starts_with("~$") || !is_document_name(entry.name)) continue;
      // A write time in the future counts as age 0 and keeps the file in place. Rounding down
      // means 86,399.9 s is still too young for Descargas.
      auto age = stat->modified > now
                     ? std::chrono::seconds{0}
                     : std::chrono::floor<std::chrono::seconds>(now - stat->modified);
      if (age < source.min_age) continue;
      // This test comes last because it opens the file, which the cheaper tests spare most
      // entries.
      if (held_by_another_program(path)) continue;
      found.push_back(LooseDocument{
          std::move(path), winpath::join(base, std::to_string(local_year(stat->modified)))});
    }
  }
  return found;
}

LooseDocumentsOutcome move_loose_documents(trash::TrashContext& context,
                                           const std::vector<LooseDocument>& documents,
                                           trash::RunOrigin origin) {
  LooseDocumentsOutcome outcome;
  if (documents.empty()) return outcome;
  auto run = trash::start_run(context, origin, std::nullopt, kLooseDocumentsRun);
  // Without a run nothing is moved, and the outcome holds just this error.
  if (!run) {
    outcome.first_error = format_core_error(run.error());
    return outcome;
  }
  for (const auto& document : documents) {
    auto moved = trash::move_item(context, *run, document.path, document.destination,
                                  kLooseDocumentReason);
    if (moved) {
      ++outcome.moved;
    } else if (!outcome.first_error) {
      outcome.first_error = format_core_error(moved.error());
    }
  }
  // The run is finished even when moves failed; its own error is kept only if no move left one
  // before it.
  if (auto finished = trash::finish_run(context, *run); !finished && !outcome.first_error) {
    outcome.first_error = format_core_error(finished.error());
  }
  return outcome;
}

}  // namespace quib::maintenance
