# qv_add_fuzz(NAME <name> SOURCES <files...> LIBS <libs...> LABEL <label> [RUNS <n>])
#
# One fuzz target over a reader of outside data. Its sources define
# LLVMFuzzerTestOneInput and qv_fuzz_seeds() (platform/testing/fuzz_seeds.h).
# With any compiler it becomes <name>_driver, which runs the seeds, the files
# of corpus/<name>/ beside the calling CMakeLists.txt and RUNS seeded changes
# of them (ctest <name>, labels <label> and fuzz). With a compiler that has
# libFuzzer (clang: -fsanitize=fuzzer) it is also built as <name>, the
# libFuzzer program for longer runs (docs/fuzzing.md).
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles(
  "#include <cstdint>
   #include <cstddef>
   extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }"
  QV_FUZZ_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

function(qv_add_fuzz)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(QF "" "NAME;LABEL;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT QF_RUNS)
    set(QF_RUNS 3000)
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${QF_NAME})
  add_executable(${QF_NAME}_driver ${QF_SOURCES} ${PROJECT_SOURCE_DIR}/platform/testing/fuzz_driver.cpp)
  target_link_libraries(${QF_NAME}_driver PRIVATE ${QF_LIBS})
  add_test(NAME ${QF_NAME} COMMAND ${QF_NAME}_driver --runs ${QF_RUNS} ${corpus})
  set_tests_properties(${QF_NAME} PROPERTIES LABELS "${QF_LABEL};fuzz" TIMEOUT 600)
  if(QV_FUZZ_HAVE_LIBFUZZER)
    add_executable(${QF_NAME} ${QF_SOURCES})
    target_compile_options(${QF_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${QF_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${QF_NAME} PRIVATE ${QF_LIBS})
  endif()
endfunction()
