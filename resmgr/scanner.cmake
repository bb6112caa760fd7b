# The machine resource scanner and the filler of an empty list
# (resmgr/scanner.h); its tests run real file agents' daemons.
target_sources(resmgr PRIVATE scanner.cpp)
if(QV_BUILD_TESTS)
  qv_add_tests(LABEL resmgr DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/scanner LIBS resmgr platform_sms)
  if(TARGET resmgr_scanner_test)
    add_dependencies(resmgr_scanner_test venmarch message_catalog qv-tsa)
    target_compile_definitions(resmgr_scanner_test PRIVATE
      QV_VENMARCH_PATH="$<TARGET_FILE:venmarch>"
      QV_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalog"
      QV_TSA_PROGRAM="$<TARGET_FILE:qv-tsa>")
  endif()
endif()
