# The layer check against small trees of one file each: every kind of breach
# is reported, and what the order allows passes.
#
#   cmake -DCHECK=<cmake/check_layers.cmake> -DWORK=<empty scratch dir> -P this
cmake_minimum_required(VERSION 3.25)

# file | its #include | "ok" or the text the check must print.
set(cases
  "platform/os/a.cpp|foundation/error_record.h|platform -> foundation"
  "platform/sidf/a.h|platform/byte_codec.h|ok"
  "foundation/a.cpp|platform/os/file.h|ok"
  "foundation/a.cpp|database/isam/isam.h|foundation -> database"
  "scsi/a.cpp|drivers/fenmoth/media_driver.h|scsi -> drivers"
  "drivers/fenmoth/a.cpp|scsi/tape_drive.h|ok"
  "drivers/fenmoth/a.cpp|jobproc/media_session.h|drivers -> jobproc"
  "jobproc/a.cpp|drivers/corvitch/autoloader.h|ok"
  "restore/a.cpp|mediajob/index_writer.h|restore -> mediajob"
  "guifw/a.cpp|jobproc/job_app.h|guifw -> jobproc"
  "console/a.cpp|resmgr/tree.h|console -> resmgr"
  "snmpagent/a.cpp|jobnet/job_queue.h|snmpagent -> jobnet"
  "tools/demo/a.cpp|tests/system/x/support.h|tools -> tests"
  "emulators/scsi/a.cpp|tools/x/y.h|emulators -> tools"
  "jobproc/tests/a_test.cpp|mediajob/index_writer.h|ok"
  "platform/os/tests/a_test.cpp|emulators/scsi/emulator.h|ok"
  "jobproc/tests/a_test.cpp|tests/system/x/support.h|jobproc -> tests"
  "tests/system/x/a_test.cpp|bench/x/y.h|tests -> bench"
  "tests/system/x/a_test.cpp|restore/restore_job.h|ok"
  "newtop/a.cpp|platform/byte_codec.h|a top folder the layer table does not know"
)

set(index 0)
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 include)
  list(GET parts 2 want)
  math(EXPR index "${index} + 1")
  set(root ${WORK}/case-${index})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/${file} "// case ${index}\n#include <vector>\n#include \"${include}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(want STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message("case ${index} (${file} includes ${include}): should pass, failed:\n${text}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(FIND "${text}" "${want}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message("case ${index} (${file} includes ${include}): should report \"${want}\", got rc ${rc}:\n${text}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "check_layers self-test: ${failures} of ${index} cases wrong")
endif()
message("check_layers self-test: ${index} cases right")
