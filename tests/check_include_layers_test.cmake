# The include layer check on small trees in a temporary directory: each case
# is a file, the line it includes and the message the check must give (or
# "" when the tree is within the layers).
if(NOT CHECK)
  message(FATAL_ERROR "CHECK not set")
endif()
set(temporary "$ENV{TMPDIR}")
if(NOT temporary)
  set(temporary /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(root ${temporary}/qvmoc-include-layers-${tag})
cmake_minimum_required(VERSION 3.22)

# file | include | expected message ("" = passes)
set(cases
    "tools/a.cpp|internal_api/internal_api.h|"
    "tools/a.cpp|common/stub.h|tools/a.cpp: #include \"common/stub.h\" reaches src/common/, which tools/ may not include"
    "card/a.cpp|tool_only.h|card/a.cpp: #include \"tool_only.h\" reaches tools/, which card/ may not include"
    "src/kernels/a.cpp|extract/stub.h|src/kernels/a.cpp: #include \"extract/stub.h\" reaches src/extract/"
    "src/extract/a.cpp|assess/stub.h|src/extract/a.cpp: #include \"assess/stub.h\" reaches src/assess/"
    "tests/a.cpp|extract/stub.h|"
    "examples/a.c|missing.h|examples/a.c: #include \"missing.h\" is no file of the tree")

set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 name)
  list(LENGTH parts n)
  set(expected "")
  if(n GREATER 2)
    list(GET parts 2 expected)
  endif()
  file(REMOVE_RECURSE ${root})
  foreach(stub include/qvmoc.h src/internal_api/internal_api.h src/common/stub.h src/extract/stub.h src/assess/stub.h
          tools/tool_only.h)
    file(WRITE ${root}/${stub} "#pragma once\n")
  endforeach()
  file(WRITE ${root}/${file} "#include <vector>\n#include \"${name}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${expected}" at)
  if(expected STREQUAL "" AND NOT status EQUAL 0)
    list(APPEND failures "${file} including ${name} should pass:\n${err}")
  elseif(NOT expected STREQUAL "" AND (status EQUAL 0 OR at EQUAL -1))
    list(APPEND failures "${file} including ${name} should fail with '${expected}', got status ${status}:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
