# The restore side of bench-restore on media written by qv-mkmedia, as a
# test: a medium of the tool's default session is restored whole; a medium
# whose only session is a catalog session ("DC1"), which no list restore
# takes, restores nothing, and the run fails instead of giving figures.
#
#   cmake -DBENCH=<bench-restore> -DMKMEDIA=<qv-mkmedia> -DSCRATCH=<dir> -P child_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/home ${SCRATCH}/work ${SCRATCH}/default ${SCRATCH}/catalog)
set(ENV{QUORVANDEL_HOME} ${SCRATCH}/home)
set(ENV{TMPDIR} ${SCRATCH}/work)
file(WRITE ${SCRATCH}/tree/a.txt "alpha")
file(WRITE ${SCRATCH}/tree/sub/b.txt "beta")

function(run_checked)
  execute_process(COMMAND ${ARGN} TIMEOUT 300 RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(fail what)
  file(REMOVE_RECURSE ${SCRATCH})
  message(FATAL_ERROR "${what}")
endfunction()

run_checked(${MKMEDIA} ${SCRATCH}/default.qvtape ${SCRATCH}/tree)
if(NOT rc STREQUAL "0")
  fail("qv-mkmedia ended with ${rc}: ${err}")
endif()
run_checked(${BENCH} --child ${SCRATCH}/default.qvtape ${SCRATCH}/default ${SCRATCH}/work local)
if(NOT rc STREQUAL "0")
  fail("the default session's restore ended with ${rc}: ${err}")
endif()
if(NOT EXISTS ${SCRATCH}/default/sub/b.txt)
  fail("the default session's restore restored no sub/b.txt and succeeded")
endif()
file(READ ${SCRATCH}/default/sub/b.txt restored)
if(NOT restored STREQUAL "beta")
  fail("the default session's restore gave sub/b.txt as \"${restored}\"")
endif()

run_checked(${MKMEDIA} --session DC1 ${SCRATCH}/catalog.qvtape ${SCRATCH}/tree)
if(NOT rc STREQUAL "0")
  fail("qv-mkmedia --session DC1 ended with ${rc}: ${err}")
endif()
run_checked(${BENCH} --child ${SCRATCH}/catalog.qvtape ${SCRATCH}/catalog ${SCRATCH}/work local)
if(rc STREQUAL "0")
  fail("a restore of a catalog session only restored nothing and still succeeded")
endif()
if(NOT err MATCHES "not all that was asked for was restored")
  fail("the failed restore does not say why: ${err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
