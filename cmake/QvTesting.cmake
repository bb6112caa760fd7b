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

# qv_add_widget_tests(LABEL <label> DIR <dir> GOLDENS <dir> LIBS <libs...>):
# one test program per <dir>/*_test.cpp, with the widget test support (one
# QApplication on the offscreen platform, the built resource module,
# screenshot comparison against the PNGs in GOLDENS).
function(qv_add_widget_tests)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(WT "" "LABEL;DIR;GOLDENS" "LIBS" ${ARGN})
  file(GLOB widget_tests CONFIGURE_DEPENDS ${WT_DIR}/*_test.cpp)
  foreach(src IN LISTS widget_tests)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${WT_LABEL}_${stem})
    add_executable(${target} ${src} ${PROJECT_SOURCE_DIR}/platform/gui/tests/widgets/widget_support.cpp)
    target_link_libraries(${target} PRIVATE ${WT_LIBS} Qt6::Test GTest::gtest)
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
