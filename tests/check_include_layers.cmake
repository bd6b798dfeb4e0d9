# Every quoted #include of the tree against the layers: which folder may
# include which (the README's "Layout" lists the same).  Run as
#   cmake -DSOURCE_DIR=<checkout> -P check_include_layers.cmake
# An include is resolved as the compiler would find it (beside the including
# file first, then the include roots); one that resolves into a folder its
# layer may not use, or that resolves nowhere, fails the check with the file,
# the line and the include.  No exceptions are listed.
cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

# Where a bare include is looked for, in order, after the including file's
# own folder.
set(roots include src host tools tools/card card card/core tests tests/support tools/tests card/tests card/core/tests fuzz
    benchmarks)

# Layers, the most specific folder first.  "src/*" in a list means every
# library folder.
set(layers src/common src/kernels src/format src/extract src/assess src/orientation src/enrol src/verify
    src/validate src/interface src/internal_api host/tests host tools/tests tools card/core/tests card/core/firmware card/core
    card/tests card bindings tests
    benchmarks fuzz examples include)

# The library, bottom up: common; the kernels and the card byte strings;
# the stages that read an image (siblings, never each other); enrolment and
# verification; validation; the exports; the internal interface.
set(allow_src/common include)
set(allow_src/kernels include src/common)
set(allow_src/format include src/common)
set(stage_base include src/common src/kernels src/format)
set(allow_src/extract ${stage_base})
set(allow_src/assess ${stage_base})
set(allow_src/orientation ${stage_base})
set(allow_src/enrol ${stage_base} src/extract src/assess src/orientation)
set(allow_src/verify ${stage_base} src/extract src/assess src/orientation)
set(allow_src/validate ${allow_src/verify} src/verify)
set(allow_src/interface ${allow_src/validate} src/enrol src/validate)
set(allow_src/internal_api include src/*)
# Outside the library: the public header and the internal interface only.
set(allow_host include src/internal_api)
set(allow_tools include src/internal_api host)
set(allow_card include src/internal_api host card/core)
# The card core is freestanding C: its own files alone.  Its tests hold it
# against the library's comparison.
set(allow_card/core "")
set(allow_card/core/firmware card/core)
set(allow_card/core/tests include src/* tests card/core)
set(allow_bindings include src/internal_api host tools)
set(allow_examples include)
# Tests of the tool side use the tool tests' scratch directories; the
# card's tests also drive the tool's card client and finger generator.
set(allow_host/tests ${allow_host} host tools/tests)
set(allow_tools/tests ${allow_tools} tools tests)
set(allow_card/tests ${allow_card} card tools tools/tests tests)
# Unit tests, benchmarks of single stages and fuzz targets of single readers
# reach the library's internals.
set(allow_tests include src/*)
set(allow_benchmarks include src/* tests)
set(allow_fuzz include src/* tests host tools card card/tests card/core)
set(allow_include include)

function(layer_of relative out)
  foreach(layer ${layers})
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${relative}" 0 ${n} head)
    if(head STREQUAL "${layer}/")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(checked_folders src host tools card bindings tests benchmarks fuzz examples include)
set(sources "")
foreach(folder ${checked_folders})
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
       ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND sources ${found})
endforeach()

set(failures 0)
set(count 0)
foreach(file ${sources})
  layer_of("${file}" from)
  if(NOT from)
    message(NOTICE "${file}: in no layer of the include check")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  get_filename_component(here ${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    math(EXPR count "${count} + 1")
    set(target "")
    foreach(root ${here} ${roots})
      if(EXISTS ${SOURCE_DIR}/${root}/${name} AND NOT IS_DIRECTORY ${SOURCE_DIR}/${root}/${name})
        file(RELATIVE_PATH target ${SOURCE_DIR} ${SOURCE_DIR}/${root}/${name})
        break()
      endif()
    endforeach()
    if(NOT target)
      message(NOTICE "${file}: #include \"${name}\" is no file of the tree")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    layer_of("${target}" to)
    if(to STREQUAL from)
      continue()
    endif()
    set(ok FALSE)
    foreach(allowed ${allow_${from}})
      if(allowed STREQUAL to OR (allowed STREQUAL "src/*" AND to MATCHES "^src/"))
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      string(REPLACE ";" ", " may "${allow_${from}}")
      message(NOTICE "${file}: #include \"${name}\" reaches ${to}/, which ${from}/ may not include "
                         "(it may include ${may})")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the layers")
endif()
message(STATUS "include layers: ${count} includes of the tree checked, none against the layers")
