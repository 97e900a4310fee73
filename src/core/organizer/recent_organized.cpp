// The organizer's latest moves.
#include "core/organizer/recent_organized.h"

namespace quib::organizer {

Result<std::vector<trash::HistoryAction>> recent_organized(db::Database& db, std::int64_t limit) {
  auto stmt = TRY(db.prepare(
      "SELECT a.id, a.fecha, a.tipo, a.estado, a.ruta_origen, a.ruta_destino, a.es_carpeta, "
      "a.tamano, a.motivo, a.error "
      "FROM acciones a JOIN ejecuciones e ON e.id = a.ejecucion_id "
      "WHERE e.descripcion = 'Organizar fotos y vídeos' AND a.tipo = 'mover' AND a.estado = 'hecha' "
      "ORDER BY a.id DESC LIMIT ?1"));
  TRY(stmt.bind(1, limit));
  std::vector<trash::HistoryAction> actions;
  while (TRY(stmt.step())) {
    trash::HistoryAction action;
    action.id = TRY(stmt.column_int64(0));
    action.date = TRY(stmt.column_text(1));
    action.kind = TRY(stmt.column_text(2));
    action.status = TRY(stmt.column_text(3));
    action.from = TRY(stmt.column_text(4));
    action.to = TRY(stmt.column_optional_text(5));
    action.is_folder = TRY(stmt.column_int64(6)) != 0;
    action.bytes = TRY(stmt.column_int64(7));
    action.reason = TRY(stmt.column_text(8));
    action.error = TRY(stmt.column_optional_text(9));
    action.undoable = true;
    actions.push_back(std::move(action));
  }
  return actions;
}

}  // namespace quib::organizer
