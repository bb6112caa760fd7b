# The console's guides and viewers: cue cards, the text file viewer and the
# wait box. console_guides_core holds their tables and arithmetic without the
# widget toolkit (label console_guides).
add_library(console_guides_core STATIC ${CMAKE_CURRENT_LIST_DIR}/cue_card_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewer_lines.cpp)
target_link_libraries(console_guides_core PUBLIC platform_gui_core)
qv_add_tests(LABEL console_guides DIR ${CMAKE_CURRENT_LIST_DIR}/tests/guides
  LIBS console_guides_core)
if(TARGET console_guides_cue_card_pages_test)
  add_dependencies(console_guides_cue_card_pages_test venmarch)
  target_compile_definitions(console_guides_cue_card_pages_test PRIVATE
    QV_VENMARCH_PATH="$<TARGET_FILE:venmarch>")
endif()

# Their windows on the layer of platform/gui; the tests run offscreen.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
add_library(console_guides STATIC ${CMAKE_CURRENT_LIST_DIR}/text_viewer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_box.cpp ${CMAKE_CURRENT_LIST_DIR}/cue_card_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_file_report.cpp)
target_link_libraries(console_guides PUBLIC console_guides_core guifw)
qv_add_widget_tests(LABEL console_guides DIR ${CMAKE_CURRENT_LIST_DIR}/tests/guides_widgets
  GOLDENS ${CMAKE_CURRENT_LIST_DIR}/tests/guides_widgets/goldens LIBS console_guides)

# quendar opens them: the Control Panel's Basics page, the viewer's template.
if(TARGET console_gui)
  target_link_libraries(console_gui PUBLIC console_guides)
endif()
