// Loose documents: office documents, PDFs and e-books left in the library's Descargas (a day
// old) and Escritorio (30 days old) move into Documentos\<year of their last write>, each as an
// undoable 'mover' action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "platform/files.h"

namespace quib::maintenance {

inline constexpr std::string_view kLooseDocumentsRun = "Documentos sueltos a Documentos";
// The organizer switch (settings::organizer_switch) of the step: documentos_sueltos.
inline constexpr std::size_t kLooseDocumentsSwitch = 3;
inline constexpr std::string_view kLooseDocumentReason = "Documento suelto: a Documentos";

struct LooseDocument {
  std::string path;
  std::string destination;  // <root>\Documentos\<year>
  bool operator==(const LooseDocument&) const = default;
};

struct LooseDocumentsOutcome {
  std::uint32_t moved = 0;
  std::optional<std::string> first_error;
};

// The documents directly in <root>\Descargas (last written a day or more before `now`) and then
// in <root>\Escritorio (30 days or more), each folder in byte order of the names: no hidden or
// system file, folder, link, office owner file ("~$…"), other extension, or file another program
// holds open. Never fails: what cannot be read is left out.
std::vector<LooseDocument> find_loose_documents(std::string_view library_root,
                                                platform::FileTime now);

// Moves each document into its destination (a free name when taken) in one run
// kLooseDocumentsRun with the origin, reason kLooseDocumentReason. An empty list opens no run.
// The first failure's text is kept; the others still move.
LooseDocumentsOutcome move_loose_documents(trash::TrashContext& context,
                                           const std::vector<LooseDocument>& documents,
                                           trash::RunOrigin origin);

}  // namespace quib::maintenance
