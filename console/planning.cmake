# The console's planning and reporting: the planner windows, the Resource
# Monitor, the console reports and the Verify Installation Database window.
# console_planning_core holds their work without the widget toolkit, tested
# as tables (label console_planning).
add_library(console_planning_core STATIC ${CMAKE_CURRENT_LIST_DIR}/planner_plans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_reports.cpp)
target_link_libraries(console_planning_core PUBLIC consoledata jobnet guifw_core)
qv_add_tests(LABEL console_planning DIR ${CMAKE_CURRENT_LIST_DIR}/tests/planning
  LIBS console_planning_core console_test_rotation devserver_emulator migmonitor_emulator
       jobserver_emulator)

# Their windows are part of the program's own library (they stand on the
# Control Panel's installation document and the application).
target_sources(console_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/planner_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning_commands.cpp)
target_link_libraries(console_gui PUBLIC console_planning_core)
qv_add_widget_tests(LABEL console_planning DIR ${CMAKE_CURRENT_LIST_DIR}/tests/planning_widgets
  GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/planning_widgets/goldens
  LIBS console_gui console_test_rotation devserver_emulator)
