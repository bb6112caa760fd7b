# The console's windows on jobs and messages: System Messages with its
# detail and filter dialogs, the Job Queue and the Last Automatic Job.
# console_lists_core holds their listings, lines and commands without the
# widget toolkit (label console_lists).
add_library(console_lists_core STATIC ${CMAKE_CURRENT_LIST_DIR}/message_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_list.cpp ${CMAKE_CURRENT_LIST_DIR}/last_job.cpp)
target_link_libraries(console_lists_core PUBLIC console_core consoledata jobnet platform_gui_core)
qv_add_tests(LABEL console_lists DIR ${CMAKE_CURRENT_LIST_DIR}/tests/lists
  LIBS console_lists_core)
foreach(t message_listing queue_listing last_job)
  if(TARGET console_lists_${t}_test)
    add_dependencies(console_lists_${t}_test venmarch message_catalog)
    target_compile_definitions(console_lists_${t}_test PRIVATE
      QV_VENMARCH_PATH="$<TARGET_FILE:venmarch>" QV_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalog")
  endif()
endforeach()

# The windows on the layer of platform/gui; the tests run offscreen.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
add_library(console_lists STATIC ${CMAKE_CURRENT_LIST_DIR}/message_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_dialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/queue_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_job_window.cpp ${CMAKE_CURRENT_LIST_DIR}/list_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_window_support.cpp)
# The System Messages listing on the report framework (the window prints it).
add_library(console_messages_report STATIC ${CMAKE_CURRENT_LIST_DIR}/status_messages_report.cpp)
target_link_libraries(console_messages_report PUBLIC console_lists_core guifw)
target_link_libraries(console_lists PUBLIC console_lists_core console_messages_report
  console_guides guifw)
# quendar opens them from its Status commands, the Control Panel and the
# alert palette.
target_link_libraries(console_gui PUBLIC console_lists)
# (and they stand on the program: its application and the installation
# document of its windows)
target_link_libraries(console_lists PUBLIC console_gui)
qv_add_widget_tests(LABEL console_lists DIR ${CMAKE_CURRENT_LIST_DIR}/tests/lists_widgets
  GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/lists_widgets/goldens LIBS console_gui)
if(TARGET console_lists_list_windows_test)
  add_dependencies(console_lists_list_windows_test message_catalog)
  target_compile_definitions(console_lists_list_windows_test PRIVATE
    QV_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalog")
endif()

# The System Messages listing printed to PDF and read back with pdftotext.
qv_add_widget_tests(LABEL console_lists_report DIR ${CMAKE_CURRENT_LIST_DIR}/tests/message_report
  GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/message_report LIBS console_messages_report)
if(TARGET console_lists_report_status_messages_report_test)
  add_dependencies(console_lists_report_status_messages_report_test message_catalog)
  target_compile_definitions(console_lists_report_status_messages_report_test PRIVATE
    QV_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalog")
endif()
