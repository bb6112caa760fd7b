# Configures a ThreadSanitizer build tree (once), builds the task queue's
# test there and runs it. cmake -DSOURCE=<repo> -DBINARY=<dir> -P run_tsan.cmake
# -DTARGET=<test program> picks another test of this directory (each needs
# its own BINARY, so that parallel runs never configure one tree twice).
if(NOT TARGET)
  set(TARGET jobproc_task_queue_tsan_test)
endif()
if(NOT EXISTS ${BINARY}/build.ninja)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=Debug
            -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the tsan build failed: ${rc}")
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target ${TARGET} -j 4
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the tsan test failed:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
          ${BINARY}/jobproc/${TARGET}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed under ThreadSanitizer: ${rc}")
endif()
