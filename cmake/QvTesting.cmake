# qv_add_tests(LABEL <module> [DIR <dir>] LIBS <libs...>)
#
# Builds one GoogleTest program per *.cpp file in DIR (default: tests/ beside
# the calling CMakeLists.txt) and registers its cases with ctest under the
# module's label. Files named *_helper.cpp or *_support.cpp are compiled once,
# into the object library <label>_test_support, which every program of the
# directory links instead of making programs of their own; a test elsewhere
# that needs the same support links that library too.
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
  set(support)
  if(support_sources)
    set(support ${QT_LABEL}_test_support)
    string(REPLACE "/" "_" support ${support})
    add_library(${support} OBJECT ${support_sources})
    target_link_libraries(${support} PUBLIC ${QT_LIBS} GTest::gmock GTest::gtest)
  endif()
  foreach(src IN LISTS program_sources)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${QT_LABEL}_${stem})
    string(REPLACE "/" "_" target ${target})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${support} ${QT_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${QT_LABEL}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()

# qv_add_widget_tests(LABEL <label> DIR <dir> GOLDENS <dir> LIBS <libs...>):
# one test program per <dir>/*_test.cpp, with the widget test support (one
# QApplication on the offscreen platform, the built resource module,
# screenshot comparison against the PNGs in GOLDENS), compiled once per call
# into <label>_widget_support.
function(qv_add_widget_tests)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(WT "" "LABEL;DIR;GOLDENS" "LIBS" ${ARGN})
  file(GLOB widget_tests CONFIGURE_DEPENDS ${WT_DIR}/*_test.cpp)
  set(support ${WT_LABEL}_widget_support)
  add_library(${support} OBJECT ${PROJECT_SOURCE_DIR}/platform/gui/tests/widgets/widget_support.cpp)
  target_link_libraries(${support} PUBLIC ${WT_LIBS} Qt6::Test GTest::gtest)
  target_compile_definitions(${support} PRIVATE
    QV_VENMARCH_PATH="$<TARGET_FILE:venmarch>"
    QV_GOLDEN_DIR="${WT_GOLDENS}")
  add_dependencies(${support} venmarch)
  foreach(src IN LISTS widget_tests)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${WT_LABEL}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${support} ${WT_LIBS} Qt6::Test GTest::gtest)
    add_dependencies(${target} venmarch)
    target_compile_definitions(${target} PRIVATE
      QV_VENMARCH_PATH="$<TARGET_FILE:venmarch>"
      QV_GOLDEN_DIR="${WT_GOLDENS}")
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${WT_LABEL}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/platform/gui/tests/widgets/lsan.supp"
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()

# qv_add_bench_smoke(<bench target> [ARGS <args...>]): runs the benchmark once
# as a test (label bench) on the tiny sizes ARGS give it, in a scratch
# directory of its own (@SCRATCH@ in ARGS names it; QUORVANDEL_HOME and
# TMPDIR lie inside it), so that every benchmark keeps working. Its figures
# are not judged: a smoke run only has to finish and succeed.
function(qv_add_bench_smoke bench)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(BS "" "" "ARGS" ${ARGN})
  add_test(NAME bench.${bench}.smoke
           COMMAND ${CMAKE_COMMAND} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/${bench}-smoke
                   -P ${PROJECT_SOURCE_DIR}/cmake/run_in_scratch.cmake -- $<TARGET_FILE:${bench}>
                   ${BS_ARGS})
  set_tests_properties(bench.${bench}.smoke PROPERTIES LABELS bench TIMEOUT 900)
endfunction()
