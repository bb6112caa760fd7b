# qv_add_subdirectories([FIRST <dir>...])
#
# Adds, in name order, every subdirectory of the calling directory that holds
# a CMakeLists.txt; the directories named after FIRST come before the others,
# in the order given. A new subdirectory joins the build as soon as it has its
# CMakeLists.txt.
function(qv_add_subdirectories)
  cmake_parse_arguments(QS "" "" "FIRST" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  set(ordered)
  foreach(first IN LISTS QS_FIRST)
    list(REMOVE_ITEM children ${CMAKE_CURRENT_SOURCE_DIR}/${first})
    list(APPEND ordered ${CMAKE_CURRENT_SOURCE_DIR}/${first})
  endforeach()
  list(APPEND ordered ${children})
  foreach(child IN LISTS ordered)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
