// The user's current settings in plain Spanish, the lines that open the PC facts of the
// assistant's prompt: where the user's files are and what frees the system drive, how photos
// and videos are sorted, and the three cleaning periods.
#pragma once

#include <string>
#include <string_view>

#include "core/organizer/organizer_settings.h"
#include "db/database.h"

namespace quib::assistant {

// "en una carpeta por año", "por año y, dentro de cada año, en carpetas como «{}»" with the
// folder the template gives a photo of 5 December 2026, or "sin ordenar".
std::string describe_folder_format(organizer::Sorting sorting, std::string_view folder_template);

// The settings lines, each ending with a line break; possibly empty. Reads the system drive,
// the organizer settings of the real library (which registers the default input folder and the
// profile's root when they are missing), the movable-programs list and the cleanup rules (which
// seeds the built-in rules). Never fails: what cannot be read is left out (the files and sorting
// lines without the organizer settings, the period lines without the rules; an unreadable
// movable-programs list keeps the offer to move the big programs).
//
// The lines hold no path of the user's (drive letters, a folder-name example and change keys
// between «»), so they go to the AI as they are: redaction would turn those «…» into
// "[archivo]".
std::string describe_user_settings(db::Database& db);

}  // namespace quib::assistant
