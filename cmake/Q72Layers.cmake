# Layers of the source tree, enforced by the build.
#
# Each folder of the engine is a library of its own that names the folders it
# builds on; the privileged helper's folders and common/ name theirs too. A
# source that includes a folder its own folder has not named — an upward
# include, or a sideways one that would close a cycle — fails configuration
# and, when it is added to a file later, the build of that folder.
#
#   q72_layer(<tree>/<folder> SOURCES <files...> [USES <folder>...] [TREES <tree>...] [EXACT])
#     <tree>/<folder>: e.g. engine/dns; USES: folders of the same tree it may
#     include; TREES: other top-level trees it may include (e.g. common).
#     EXACT: a USES folder that no source includes fails too.
#     Returns the name of a target that runs the check in ${Q72_LAYER_TARGET}.
#     [NARROW <tree> HEADERS <headers...> [ALLOW <source>=<header>...]]: of
#     that tree only the listed headers, plus each ALLOW pair's header in its
#     one source.
#   q72_engine_folder(<folder> [USES <folder>...])
#     In engine/<folder>/CMakeLists.txt: the object library engine_<folder>
#     from the folder's sources, its exact layer check, and its place in the
#     engine.

set(Q72_LAYER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
include(${Q72_LAYER_SCRIPT})

function(q72_layer layer)
  cmake_parse_arguments(L "EXACT" "NARROW" "SOURCES;USES;TREES;HEADERS;ALLOW" ${ARGN})
  set(_exact "")
  if(L_EXACT)
    set(_exact EXACT)
  endif()
  string(REPLACE "/" "_" _name "${layer}")
  set(_list ${CMAKE_BINARY_DIR}/layers/${_name}.sources)
  set(_stamp ${CMAKE_BINARY_DIR}/layers/${_name}.ok)
  string(REPLACE ";" "\n" _lines "${L_SOURCES}")
  file(WRITE ${_list}.new "${_lines}\n")
  file(COPY_FILE ${_list}.new ${_list} ONLY_IF_DIFFERENT)
  # At configuration, so a wrong include is reported before anything builds.
  q72_check_layer(LAYER ${layer} USES "${L_USES}" TREES "${L_TREES}" SOURCES_FILE ${_list}
                  ROOT ${PROJECT_SOURCE_DIR} RESULT _errors ${_exact}
                  NARROW "${L_NARROW}" HEADERS "${L_HEADERS}" ALLOW "${L_ALLOW}")
  if(_errors)
    message(FATAL_ERROR "${_errors}")
  endif()
  # At build time, for includes added to a file after configuration.
  string(REPLACE ";" "," _uses "${L_USES}")
  string(REPLACE ";" "," _other_trees "${L_TREES}")
  string(REPLACE ";" "," _headers "${L_HEADERS}")
  string(REPLACE ";" "," _allow "${L_ALLOW}")
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DUSES=${_uses} -DTREES=${_other_trees} -DEXACT=${L_EXACT}
            -DNARROW=${L_NARROW} -DHEADERS=${_headers} -DALLOW=${_allow}
            -DSOURCES_FILE=${_list} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${_stamp}
            -P ${Q72_LAYER_SCRIPT}
    DEPENDS ${L_SOURCES} ${_list} ${Q72_LAYER_SCRIPT}
    COMMENT "Checking the includes of ${layer}"
    VERBATIM)
  add_custom_target(layers_${_name} DEPENDS ${_stamp})
  set(Q72_LAYER_TARGET layers_${_name} PARENT_SCOPE)
endfunction()

function(q72_engine_folder folder)
  cmake_parse_arguments(E "" "" "USES" ${ARGN})
  set(_lib engine_${folder})
  add_library(${_lib} OBJECT)
  q72_add_folder_sources(${_lib})
  get_target_property(_srcs ${_lib} SOURCES)
  target_link_libraries(${_lib} PUBLIC engine_interface PRIVATE engine_private_interface)
  foreach(u ${E_USES})
    target_link_libraries(${_lib} PUBLIC engine_${u})
  endforeach()
  q72_layer(engine/${folder} SOURCES ${_srcs} USES ${E_USES} TREES common EXACT)
  add_dependencies(${_lib} ${Q72_LAYER_TARGET})
  target_link_libraries(engine PRIVATE ${_lib})
endfunction()
