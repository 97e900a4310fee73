// Readers of one-column path lists from prepared statements.
#pragma once

#include <string>
#include <vector>

#include "db/database.h"

namespace quib::db {

// Each steps a prepared statement without parameters to its end and returns column 0 of every
// row, in row order, as a path. A NULL or non-text value, or any failure, stops the collection:
// the rows read so far are dropped and the error returned.
//
// For "SELECT ruta FROM inventario_carpetas" (the footprint pass).
SqlResult<std::vector<std::string>> collect_inventory_folder_rows(Statement& stmt);
// For "SELECT ruta FROM restos WHERE accion_id IS NOT NULL" (the trash context).
SqlResult<std::vector<std::string>> collect_removed_leftover_rows(Statement& stmt);
// For "SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1 ORDER BY id" (the
// organizer, the maintenance pass and the status overview).
SqlResult<std::vector<std::string>> collect_input_folder_rows(Statement& stmt);

}  // namespace quib::db
