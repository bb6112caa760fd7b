# Runs one command in a scratch directory of its own, as a test:
#
#   cmake -DSCRATCH=<dir> [-DTIMEOUT=<seconds>] -P cmake/run_in_scratch.cmake -- <command> <args>
#
# The directory is made empty first and removed after; QUORVANDEL_HOME and
# TMPDIR point into it, and every argument's @SCRATCH@ is replaced by it. The
# command's exit status is the test's (a command still running at TIMEOUT,
# default 600 seconds, is killed and fails).
cmake_minimum_required(VERSION 3.25)

if(NOT SCRATCH)
  message(FATAL_ERROR "run_in_scratch: pass -DSCRATCH=<dir>")
endif()
if(NOT TIMEOUT)
  set(TIMEOUT 600)
endif()

set(command)
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  set(arg "${CMAKE_ARGV${i}}")
  if(seen_separator)
    string(REPLACE "@SCRATCH@" "${SCRATCH}" arg "${arg}")
    list(APPEND command "${arg}")
  elseif(arg STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "run_in_scratch: no command after --")
endif()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/home ${SCRATCH}/tmp)
set(ENV{QUORVANDEL_HOME} ${SCRATCH}/home)
set(ENV{TMPDIR} ${SCRATCH}/tmp)
execute_process(COMMAND ${command} WORKING_DIRECTORY ${SCRATCH} TIMEOUT ${TIMEOUT}
                RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "run_in_scratch: ${command} ended with ${rc}")
endif()
