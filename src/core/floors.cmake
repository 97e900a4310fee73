# The floors of the core, lowest first. An area (a folder of src/core, or "." for the shared
# files at its top) may include the headers of the areas on the floors below its own and of no
# other: the includes inside the core run one way. A new folder is given its floor here.
set(QUIB_CORE_FLOORS
  "json hash"
  ". paths status"
  "settings"
  "account activity analyzer health trash"
  "rules programs"
  "organizer changes"
  "albums duplicates config"
  "disk_backup"
  "maintenance"
  "assistant retire wizard")

# Run as a test: cmake -DQUIB_CORE_DIR=<src/core> -P floors.cmake. Fails, naming each file and
# header, when an include of the core runs sideways or up a floor, or when a folder has no floor.
if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT DEFINED QUIB_CORE_DIR)
  return()
endif()

set(floor 0)
foreach(areas IN LISTS QUIB_CORE_FLOORS)
  string(REPLACE " " ";" areas "${areas}")
  foreach(area IN LISTS areas)
    set(floor_of_${area} ${floor})
  endforeach()
  math(EXPR floor "${floor} + 1")
endforeach()

function(area_of relative out)
  if(relative MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "." PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${QUIB_CORE_DIR} ${QUIB_CORE_DIR}/*.h ${QUIB_CORE_DIR}/*.cpp
  ${QUIB_CORE_DIR}/*.in)
set(faults "")
foreach(source IN LISTS sources)
  area_of(${source} own)
  if(NOT DEFINED floor_of_${own})
    string(APPEND faults "src/core/${source}: the folder ${own} has no floor in floors.cmake\n")
    continue()
  endif()
  file(STRINGS ${QUIB_CORE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"core/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"core/([^\"]+)\".*" "\\1" header "${line}")
    area_of(${header} used)
    if(used STREQUAL own)
      continue()
    endif()
    if(NOT DEFINED floor_of_${used})
      string(APPEND faults "src/core/${source}: includes core/${header}, whose folder has no floor\n")
    elseif(NOT floor_of_${used} LESS floor_of_${own})
      string(APPEND faults
        "src/core/${source}: includes core/${header}, but ${used} is not on a floor below ${own}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes that run against the floors of the core:\n${faults}")
endif()
