# The Change Sequence command with its dialog (template 20167) over a real
# installation, on the offscreen platform.
if(QV_BUILD_TESTS)
  qv_add_widget_tests(LABEL resmgr_sequence DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/sequence
                      GOLDENS ${CMAKE_CURRENT_SOURCE_DIR}/tests/widgets/goldens LIBS resmgr)
  if(TARGET resmgr_sequence_sequence_command_test)
    add_dependencies(resmgr_sequence_sequence_command_test message_catalog)
    target_compile_definitions(resmgr_sequence_sequence_command_test PRIVATE
      QV_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalog")
  endif()
endif()
