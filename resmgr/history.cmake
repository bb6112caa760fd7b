# A protected resource's file history database: where it may live and how
# it is copied, renamed and moved (resmgr/history_store.h, free of the
# widget toolkit), and the document's commands on it
# (resmgr/history_database.h).
add_library(resmgr_history_core STATIC history_store.cpp)
target_link_libraries(resmgr_history_core PUBLIC database_core foundation_core)
target_sources(resmgr PRIVATE history_database.cpp)
target_link_libraries(resmgr PUBLIC resmgr_history_core)
if(QV_BUILD_TESTS)
  qv_add_tests(LABEL resmgr_history DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/history
               LIBS resmgr_history_core)
  qv_add_tests(LABEL resmgr DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/history_doc LIBS resmgr
               migmonitor_emulator)
  foreach(test resmgr_history_database_test)
    if(TARGET ${test})
      add_dependencies(${test} venmarch message_catalog)
      target_compile_definitions(${test} PRIVATE
        QV_VENMARCH_PATH="$<TARGET_FILE:venmarch>"
        QV_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalog")
    endif()
  endforeach()
endif()
