# The shared dialogs of the graphical programs: the error display and the
# error report dialog, reports, installation and login dialogs.
target_sources(guifw PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/error_report_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_picker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installation_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_chooser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autologin_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap_image.cpp)
target_link_libraries(guifw PUBLIC platform_accounts)
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_link_libraries(guifw PUBLIC Qt6::PrintSupport)

qv_add_widget_tests(LABEL guifw_dialogs DIR ${CMAKE_CURRENT_LIST_DIR}/tests/dialogs
                    GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/dialogs/goldens LIBS guifw)
