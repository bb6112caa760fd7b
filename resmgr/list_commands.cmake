# The protected-resource list's commands (resmgr/list_commands.h).
target_sources(resmgr PRIVATE list_commands.cpp list_dialogs.cpp detail_panes.cpp)
target_link_libraries(resmgr PUBLIC platform_settings)

# The rules of the list's dialogs and panes, free of the widget toolkit.
add_library(resmgr_list_core STATIC list_rules.cpp)
target_link_libraries(resmgr_list_core PUBLIC database_core foundation_core)
target_link_libraries(resmgr PUBLIC resmgr_list_core)
if(QV_BUILD_TESTS)
  qv_add_tests(LABEL resmgr_list DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/list LIBS resmgr_list_core)
endif()
