# The layers of the tree, checked: every #include of one of our headers from
# another top folder must go down the dependency order below, never up or
# sideways. Run as a script:
#
#   cmake -DROOT=<source tree> -P cmake/check_layers.cmake
#
# It prints every include that breaks the order (file:line: folder -> folder)
# and fails when there is one, or when a file lies in a top folder the table
# does not know, so that a new folder is placed in the order when it appears.
#
# The rules:
# - product code of a top folder includes only the folders its entry below
#   lists (the whole closure is written out, so each line reads alone);
# - a module's unit tests (any file under a tests/ folder of a module) may in
#   addition include the test peers (emulators/), the tools that build their
#   fixtures (tools/) and the modules above their own, but never the system
#   tests' support (tests/) or the benchmarks (bench/);
# - tests/ (the system tests) may include every folder but bench/;
# - bench/ may include every folder but tests/.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: pass -DROOT=<source tree>")
endif()

# Folder -> the folders below it that it may include.
set(below_platform "")
set(below_foundation platform)
set(below_database platform foundation)
set(below_services platform foundation database)
set(below_jobnet platform foundation database services)
set(below_scsi platform foundation)
set(below_drivers platform foundation scsi)
set(below_consoledata platform foundation database services jobnet)
set(below_jobproc platform foundation database services jobnet consoledata scsi drivers)
set(below_restore ${below_jobproc} jobproc)
set(below_mediajob ${below_jobproc} jobproc)
set(below_snmpagent platform foundation)
set(below_guifw platform foundation database services jobnet consoledata)
set(below_resmgr ${below_guifw} guifw)
set(below_console ${below_guifw} guifw)
set(below_resources platform)
# The programs and peers outside the system's own order: they stand on any
# product module, and nothing of the product stands on them.
set(product_modules platform foundation database services jobnet scsi drivers consoledata jobproc
    restore mediajob snmpagent guifw resmgr console resources)
set(below_installer ${product_modules})
set(below_emulators ${product_modules})
set(below_tools ${product_modules} emulators)
set(below_bench ${product_modules} emulators tools)
set(below_tests ${product_modules} emulators tools)

set(code_folders ${product_modules} installer emulators tools bench tests)
# Top folders that hold no code of a layer.
set(other_folders cmake scripts docs catalog)

file(GLOB tops RELATIVE ${ROOT} ${ROOT}/*)
set(breaches 0)
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY ${ROOT}/${top} OR top MATCHES "^\\.")
    continue()
  endif()
  # A build tree inside the source tree.
  if(EXISTS ${ROOT}/${top}/CMakeCache.txt OR top STREQUAL "build")
    continue()
  endif()
  if(top IN_LIST other_folders)
    continue()
  endif()
  if(NOT top IN_LIST code_folders)
    message("${top}/: a top folder the layer table does not know; place it in cmake/check_layers.cmake")
    math(EXPR breaches "${breaches} + 1")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/${top}/*.h ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.cc
       ${ROOT}/${top}/*.c ${ROOT}/${top}/*.inc)
  foreach(file IN LISTS files)
    set(allowed ${top} ${below_${top}})
    if(NOT top STREQUAL "tests" AND file MATCHES "/tests/")
      set(allowed ${top} ${product_modules} installer emulators tools)
    endif()
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_.-]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_.-]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST code_folders OR target IN_LIST allowed)
        continue()
      endif()
      string(STRIP "${line}" line)
      message("${file}: ${top} -> ${target}: ${line}")
      math(EXPR breaches "${breaches} + 1")
    endforeach()
  endforeach()
endforeach()

if(breaches GREATER 0)
  message(FATAL_ERROR "check_layers: ${breaches} include(s) against the dependency order")
endif()
message("check_layers: every include follows the dependency order")
