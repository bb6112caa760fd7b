# qv_add_tests(LABEL <module> [DIR <dir>] LIBS <libs...>)
#
# Builds one GoogleTest program per *.cpp file in DIR (default: tests/ beside
# the calling CMakeLists.txt) and registers its cases with ctest under the
# module's label. Files named *_helper.cpp or *_support.cpp are linked into
# every program of the directory instead of becoming programs of their own.
function(qv_add_tests)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(QT "" "LABEL;DIR" "LIBS" ${ARGN})
  if(NOT QT_DIR)
    set(QT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${QT_DIR}/*.cpp)
  set(support_sources)
  set(program_sources)
  foreach(src IN LISTS test_sources)
    if(src MATCHES "_(helper|support)\\.cpp$")
      list(APPEND support_sources ${src})
    else()
      list(APPEND program_sources ${src})
    endif()
  endforeach()
  foreach(src IN LISTS program_sources)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${QT_LABEL}_${stem})
    string(REPLACE "/" "_" target ${target})
    add_executable(${target} ${src} ${support_sources})
    target_link_libraries(${target} PRIVATE ${QT_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${QT_LABEL}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()
