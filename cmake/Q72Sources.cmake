# Each feature folder adds its own sources to the library that owns it.
function(q72_add_folder_sources target)
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # Fuzz targets live beside their parsers but are built separately.
  list(FILTER _srcs EXCLUDE REGEX ".*/fuzz_[^/]*\\.cpp$")
  target_sources(${target} PRIVATE ${_srcs})
endfunction()

# Adds every immediate sub-folder that has its own CMakeLists.txt.
function(q72_add_child_folders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(c ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${c}/CMakeLists.txt)
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()
