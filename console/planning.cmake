# The console's planning and reporting: the planner windows, the Resource
# Monitor, the console reports and the Verify Installation Database window.
# console_planning_core holds their work without the widget toolkit, tested
# as tables (label console_planning).
add_library(console_planning_core STATIC ${CMAKE_CURRENT_LIST_DIR}/planner_plans.cpp)
target_link_libraries(console_planning_core PUBLIC consoledata jobnet guifw_core)
qv_add_tests(LABEL console_planning DIR ${CMAKE_CURRENT_LIST_DIR}/tests/planning
  LIBS console_planning_core console_test_rotation devserver_emulator migmonitor_emulator
       jobserver_emulator)
