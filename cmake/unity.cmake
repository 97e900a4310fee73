# Unity batches for the large libraries of both trees, which cuts their compile time about
# threefold (each batch parses the shared headers once). Files whose private helpers share a
# name with another file's (fs(), own_error, kStorePrefix, …) are compiled on their own.
set(QUIB_UNITY_TARGETS quib_db quib_core quib_commands quib_lib)
set(QUIB_UNITY_ALONE
  src/commands/account_commands.cpp
  src/commands/assistant_commands.cpp
  src/commands/backup_commands.cpp
  src/commands/organizer/organizer_commands.cpp
  src/commands/programs/programs_commands.cpp
  src/commands/programs/removal_commands.cpp
  src/commands/retire_commands.cpp
  src/commands/space_commands.cpp
  src/core/account/profile.cpp
  src/core/albums/album_runs.cpp
  src/core/albums/album_upkeep.cpp
  src/core/disk_backup/backup_runs.cpp
  src/core/disk_backup/backup_schedule.cpp
  src/core/maintenance/program_data_moves.cpp
  src/core/maintenance/space_cleaners.cpp
  src/core/maintenance/steps.cpp
  src/core/maintenance/system_disk_usage.cpp
  src/core/maintenance/system_pass.cpp
  src/core/organizer/search_index.cpp
  src/core/programs/automatic_moves.cpp
  src/core/programs/footprints.cpp
  src/core/programs/installer_run.cpp
  src/core/programs/leftover_scan.cpp
  src/core/programs/leftovers.cpp
  src/core/programs/move_classification.cpp
  src/core/programs/uninstall.cpp
  src/core/programs/uninstall_check.cpp
  src/core/trash/file_ops.cpp
  src/core/trash/file_primitives.cpp
  src/core/trash/recovery.cpp
  src/core/trash/restore.cpp
  src/core/wizard/config_import.cpp
  src/core/wizard/previous_system_config.cpp
  src/db/db_path.cpp
  # The windowed start-up calls the window host, which only quib links: in a batch it would drag
  # that host into every executable of the library.
  src/lib/start_app.cpp
)
foreach(target ${QUIB_UNITY_TARGETS})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endforeach()
foreach(file ${QUIB_UNITY_ALONE})
  get_filename_component(dir ${file} DIRECTORY)
  # The property belongs to the folder whose list adds the file.
  string(REGEX REPLACE "^(src/[a-z]+).*" "\\1" list_dir ${dir})
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${file}
    DIRECTORY ${PROJECT_SOURCE_DIR}/${list_dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
