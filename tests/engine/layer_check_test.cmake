# The include check of one layer, on small made-up sources: what it lets
# through and what it refuses, with and without EXACT.
# Run as: cmake -DCHECK_SCRIPT=<cmake/check_layers.cmake> -DWORK=<dir> -P layer_check_test.cmake
include(${CHECK_SCRIPT})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/engine/dns)
file(WRITE ${WORK}/engine/dns/a.cpp "#include \"engine/core/x.h\"\n#include \"engine/dns/y.h\"\n#include <vector>\n")
file(WRITE ${WORK}/engine/dns/up.cpp "#include \"engine/vpn/z.h\"\n")
file(WRITE ${WORK}/plain.sources "${WORK}/engine/dns/a.cpp\n")
file(WRITE ${WORK}/upward.sources "${WORK}/engine/dns/a.cpp\n${WORK}/engine/dns/up.cpp\n")

set(failures "")
# name | sources | USES | EXACT or - | text the message must hold, or - for none
set(cases
  "exact|plain|core|EXACT|-"
  "a folder no source includes|plain|core,sysnet|EXACT|USES sysnet: no source of engine/dns includes it"
  "the same without EXACT|plain|core,sysnet|-|-"
  "an upward include|upward|core|EXACT|engine/dns does not build on engine/vpn"
  "an upward include without EXACT|upward|core|-|engine/dns does not build on engine/vpn")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 name)
  list(GET fields 1 sources)
  list(GET fields 2 uses)
  list(GET fields 3 exact)
  list(GET fields 4 want)
  string(REPLACE "," ";" uses "${uses}")
  if(exact STREQUAL "-")
    set(exact "")
  endif()
  q72_check_layer(LAYER engine/dns USES "${uses}" TREES common SOURCES_FILE ${WORK}/${sources}.sources ROOT ${WORK}
                  RESULT got ${exact})
  if(want STREQUAL "-")
    if(NOT got STREQUAL "")
      string(APPEND failures "\n${name}: refused: ${got}")
    endif()
  else()
    string(FIND "${got}" "${want}" at)
    if(at EQUAL -1)
      string(APPEND failures "\n${name}: wanted \"${want}\", got \"${got}\"")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "layer check:${failures}")
endif()
message(STATUS "layer check: every case as expected")
