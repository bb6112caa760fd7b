# Configures a ThreadSanitizer build tree (once), builds the task queue's
# test there and runs it. cmake -DSOURCE=<repo> -DBINARY=<dir> -P run_tsan.cmake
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
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target jobproc_task_queue_tsan_test -j 4
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the tsan test failed:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
          ${BINARY}/jobproc/jobproc_task_queue_tsan_test
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the task queue failed under ThreadSanitizer: ${rc}")
endif()
