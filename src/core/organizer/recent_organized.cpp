// The organizer's latest moves.
#include "core/organizer/recent_organized.h"

namespace quib::organizer {

// Finds the organizer's moves by joining actions to their runs and matching the run's exact
// description, so a run stored under any other wording drops out; the constant 1 fills the
// eleventh column for the row reader.
Result<std::vector<trash::HistoryAction>> recent_organized(db::Database& db, std::int64_t limit) {
  auto stmt = TRY(db.prepare(
      "SELECT a.id, a.fecha, a.tipo, a.estado, a.ruta_origen, a.ruta_destino, a.es_carpeta, "
      "a.tamano, a.motivo, a.error, 1 "
      "FROM acciones a JOIN ejecuciones e ON e.id = a.ejecucion_id "
      "WHERE e.descripcion = 'Organizar fotos y vídeos' AND a.tipo = 'mover' AND a.estado = 'hecha' "
      "ORDER BY a.id DESC LIMIT ?1"));
  TRY(stmt.bind(1, limit));
  std::vector<trash::HistoryAction> actions;
  while (TRY(stmt.step())) actions.push_back(TRY(trash::read_history_action(stmt)));
  return actions;
}

}  // namespace quib::organizer
