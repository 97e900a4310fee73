// The settings lines are read afresh on every call; each source that fails only removes its own
// lines.
#include "core/assistant/settings_facts.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text.h"
#include "core/assistant/proposals.h"
#include "core/drives.h"
#include "core/rules/rules.h"
#include "core/settings/typed_settings.h"

namespace quib::assistant {
namespace {

// Builds the Spanish lines that tell the AI how this PC is set up. describe_user_settings puts
// them together: the files and sorting lines come from one read of the organizer settings, the
// period lines from the cleanup rules, and small helpers turn a template or a number of days into
// words. The sentences are constants filled through fmt::runtime, which skips the compile-time
// check, so their placeholders must match the arguments in number and order; a mismatch shows up
// only when the line is built.
constexpr std::string_view kFilesOnSystemDrive =
    "Archivos del usuario: en el disco {}, en sus carpetas Documentos, Imágenes, Vídeos, Música "
    "y Descargas.\n";
constexpr std::string_view kFilesOnDataDrive =
    "Archivos del usuario: todos están en el disco {} (Documentos, Imágenes, Vídeos, Música y "
    "Descargas). En {} solo están Windows y los programas.\n";
// Numbered placeholders, because {0}, the system drive, is used twice; {1} is the library's drive
// and {2} is kMoveOffer or nothing.
constexpr std::string_view kFreeingSystemDrive =
    "Para liberar espacio en {0}: borrar Descargas, fotos o documentos NO sirve, porque están en "
    "{1}. Lo que libera {0} es {2}desinstalar los programas que no se usan, quitar los archivos "
    "del sistema que sobran y los restos de programas, y limpiar ahora lo que sobra (cambio "
    "«limpiar_ahora»: temporales y Papelera de reciclaje; no hay forma de vaciar solo la "
    "Papelera).\n";
// Ends in a comma and a space because it is inserted in the middle of kFreeingSystemDrive; when it
// is left out, the sentence runs straight on to «desinstalar».
constexpr std::string_view kMoveOffer =
    "mover los programas grandes a {} (cambio «mover_programas»), ";
constexpr std::string_view kSortingLine = "Ajuste actual: fotos {}; vídeos {}.\n";
constexpr std::string_view kPeriodLine = "Ajuste actual: {}: {}.\n";
constexpr std::string_view kPeriodActive = "se borra lo que tiene más de {}";
constexpr std::string_view kPeriodInactive = "Quib no borra nada";

constexpr std::string_view kByYear = "en una carpeta por año";
constexpr std::string_view kByYearMonth = "por año y, dentro de cada año, en carpetas como «{}»";
constexpr std::string_view kUnsorted = "sin ordenar";

struct PeriodRule {
  std::string_view key;
  std::string_view label;
};
// The keys have to equal the rule keys that rules::list_rules returns; a key without a rule gives
// no line. The order here is the order of the lines.
constexpr PeriodRule kPeriodRules[] = {
    {"descargas", "Descargas"},
    {"capturas", "Capturas de pantalla"},
    {"papelera_reciclaje", "Papelera de reciclaje"},
};

// The files line, and for a library on another drive than the system's, what frees the system
// drive: moving the big programs is offered unless the stored list of movable programs is empty.
std::string files_lines(db::Database& db, std::string_view system, std::string_view root) {
  // A root such as "D:\Fotos" gives "D:", which is compared with the system drive without regard
  // to case. A root that does not start with a drive letter and colon, such as a network path,
  // gets the system drive's sentence.
  const std::string root_drive = text::take_chars(root, 2);
  if (root_drive.empty() || !root_drive.ends_with(':') ||
      text::equal_ignoring_ascii_case(root_drive, system)) {
    return fmt::format(fmt::runtime(kFilesOnSystemDrive), system);
  }
  const auto movable = settings::movable_programs(db);
  const std::string offer =
      movable && movable->empty() ? std::string() : fmt::format(fmt::runtime(kMoveOffer), root_drive);
  return fmt::format(fmt::runtime(kFilesOnDataDrive), root_drive, system) +
         fmt::format(fmt::runtime(kFreeingSystemDrive), system, root_drive, offer);
}

// A rule's minimum age as whole days for format_days: rounded, at least 1.
std::uint32_t period_days(double min_age_days) {
  const double rounded = std::round(min_age_days);
  // Written as a negation so that NaN, which fails every such comparison, also gives 1. An age of
  // 0.4 rounds to 0 and gives 1; 6.5 rounds to 7 and passes.
  if (!(rounded >= 1)) return 1;
  // Converting a double beyond the target type's range is undefined in C++, so the cap has to come
  // before the cast.
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

std::string period_lines(db::Database& db) {
  auto rules = rules::list_rules(db);
  if (!rules) return {};
  std::string lines;
  for (const PeriodRule& period : kPeriodRules) {
    for (const auto& rule : *rules) {
      if (rule.key != period.key) continue;
      const std::string state =
          rule.active ? fmt::format(fmt::runtime(kPeriodActive),
                                    format_days(period_days(rule.filter.min_age_days)))
                      : std::string(kPeriodInactive);
      lines += fmt::format(fmt::runtime(kPeriodLine), period.label, state);
      // The first rule with the key settles the period, so each period has at most one line.
      break;
    }
  }
  return lines;
}

}  // namespace

std::string describe_folder_format(organizer::Sorting sorting, std::string_view folder_template) {
  switch (sorting) {
    case organizer::Sorting::year:
      return std::string(kByYear);
    // With a template that names the folder "12 Diciembre", this gives "por año y, dentro de cada
    // año, en carpetas como «12 Diciembre»".
    case organizer::Sorting::yearMonth:
      return fmt::format(fmt::runtime(kByYearMonth), example_folder_name(folder_template));
    case organizer::Sorting::none:
      break;
  }
  return std::string(kUnsorted);
}

std::string describe_user_settings(db::Database& db) {
  const std::string system = core::system_drive();
  std::string lines;
  if (auto config = organizer::load_organizer_config(db, organizer::Target::real)) {
    lines += files_lines(db, system, config->root);
    lines += fmt::format(
        fmt::runtime(kSortingLine),
        describe_folder_format(config->photo_sorting, config->formats.photo_template),
        describe_folder_format(config->video_sorting, config->formats.video_template));
  }
  lines += period_lines(db);
  return lines;
}

}  // namespace quib::assistant
