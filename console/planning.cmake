# The console's planning and reporting: the planner windows, the Resource
# Monitor, the console reports and the Verify Installation Database window.
# console_planning_core holds their work without the widget toolkit, tested
# as tables (label console_planning).
add_library(console_planning_core STATIC ${CMAKE_CURRENT_LIST_DIR}/planner_plans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_reports.cpp ${CMAKE_CURRENT_LIST_DIR}/resource_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_command.cpp ${CMAKE_CURRENT_LIST_DIR}/automatic_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_summaries.cpp)
target_link_libraries(console_planning_core PUBLIC consoledata jobnet guifw_core)
qv_add_tests(LABEL console_planning DIR ${CMAKE_CURRENT_LIST_DIR}/tests/planning
  LIBS console_planning_core console_test_rotation devserver_emulator migmonitor_emulator
       jobserver_emulator)

# Verify Installation Database: the repair with planted faults, a run
# stopped half-way, the outcome in the installation's records.
qv_add_tests(LABEL console_planning DIR ${CMAKE_CURRENT_LIST_DIR}/tests/verify
  LIBS console_planning_core)

# Their windows are part of the program's own library (they stand on the
# Control Panel's installation document and the application).
target_sources(console_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/planner_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planning_commands.cpp ${CMAKE_CURRENT_LIST_DIR}/resource_monitor_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_window.cpp ${CMAKE_CURRENT_LIST_DIR}/report_commands.cpp)
target_link_libraries(console_gui PUBLIC console_planning_core)
qv_add_widget_tests(LABEL console_planning DIR ${CMAKE_CURRENT_LIST_DIR}/tests/planning_widgets
  GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/planning_widgets/goldens
  LIBS console_gui console_test_rotation devserver_emulator migmonitor_emulator
       console_planning_test_support)

# The reports printed to PDF and read back with pdftotext.
qv_add_widget_tests(LABEL console_reports DIR ${CMAKE_CURRENT_LIST_DIR}/tests/reports
  GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/reports LIBS console_gui console_test_rotation)
