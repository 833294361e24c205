# The include check of one layer (see Q72Layers.cmake). Included, it defines
# q72_check_layer; run with `cmake -P`, it checks the layer given by -D
# variables and touches STAMP when every include is allowed.

# Every `#include "<tree>/<folder>/…"` of the listed sources whose folder is
# neither the layer's own nor one of USES, or whose tree is neither the
# layer's own nor one of TREES, as one message in RESULT (empty when none).
# With EXACT, so is every USES folder that no source includes: the list then
# says exactly what the layer builds on. Only quoted includes that name a
# project tree are judged: system and library headers are not layers. With
# NARROW <tree>, an include from that tree must also be one of HEADERS, or be
# allowed to its one source by an ALLOW entry "<source>=<header>" (paths from
# the root).
function(q72_check_layer)
  cmake_parse_arguments(C "EXACT" "LAYER;SOURCES_FILE;ROOT;RESULT;NARROW" "USES;TREES;HEADERS;ALLOW" ${ARGN})
  string(REGEX MATCH "^[^/]+" _tree "${C_LAYER}")
  set(_trees app common engine launcher q72_root_helper tests bench)
  file(STRINGS ${C_SOURCES_FILE} _sources)
  set(_errors "")
  set(_needed "")
  foreach(src ${_sources})
    if(NOT EXISTS ${src})
      continue()
    endif()
    file(STRINGS ${src} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      string(REGEX MATCH "^[^/]+" inc_tree "${inc}")
      list(FIND _trees "${inc_tree}" _is_tree)
      if(_is_tree EQUAL -1)
        continue()
      endif()
      file(RELATIVE_PATH rel ${C_ROOT} ${src})
      if(inc_tree STREQUAL _tree)
        string(REGEX MATCH "^[^/]+/[^/]+" inc_layer "${inc}")
        string(REGEX REPLACE "^[^/]+/" "" inc_folder "${inc_layer}")
        list(FIND C_USES "${inc_folder}" _used)
        list(APPEND _needed "${inc_folder}")
        if(NOT inc_layer STREQUAL C_LAYER AND _used EQUAL -1)
          string(APPEND _errors "\n  ${rel}: #include \"${inc}\": ${C_LAYER} does not build on ${inc_layer}")
        endif()
      else()
        list(FIND C_TREES "${inc_tree}" _used)
        if(_used EQUAL -1)
          string(APPEND _errors "\n  ${rel}: #include \"${inc}\": ${C_LAYER} does not build on ${inc_tree}/")
        elseif(inc_tree STREQUAL C_NARROW)
          list(FIND C_HEADERS "${inc}" _listed)
          list(FIND C_ALLOW "${rel}=${inc}" _allowed)
          if(_listed EQUAL -1 AND _allowed EQUAL -1)
            string(REPLACE ";" ", " _headers "${C_HEADERS}")
            string(APPEND _errors "\n  ${rel}: #include \"${inc}\": ${C_LAYER} builds only on the interface of "
                                  "${C_NARROW}/ (${_headers})")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
  if(C_EXACT)
    foreach(u ${C_USES})
      list(FIND _needed "${u}" _is_needed)
      if(_is_needed EQUAL -1)
        string(APPEND _errors "\n  USES ${u}: no source of ${C_LAYER} includes it")
      endif()
    endforeach()
  endif()
  if(_errors)
    string(REPLACE ";" " " _uses "${C_USES};${C_TREES}")
    set(_errors "Include against the layers (${C_LAYER} builds only on: ${_uses}):${_errors}")
  endif()
  set(${C_RESULT} "${_errors}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Lists arrive comma-separated: a semicolon would split the command line.
  string(REPLACE "," ";" USES "${USES}")
  string(REPLACE "," ";" TREES "${TREES}")
  string(REPLACE "," ";" HEADERS "${HEADERS}")
  string(REPLACE "," ";" ALLOW "${ALLOW}")
  if(EXACT)
    set(_exact EXACT)
  endif()
  q72_check_layer(LAYER ${LAYER} USES "${USES}" TREES "${TREES}" SOURCES_FILE ${SOURCES_FILE}
                  ROOT ${ROOT} RESULT _errors ${_exact} NARROW "${NARROW}" HEADERS "${HEADERS}" ALLOW "${ALLOW}")
  if(_errors)
    message(FATAL_ERROR "${_errors}")
  endif()
  file(TOUCH ${STAMP})
endif()
