# Writes the tool's manual page from its own help: the main --help through
# help2man, and each subcommand's --help as a section of its own.
# cmake -DHELP2MAN=... -DTOOL=path/to/qvmoc -DOUTPUT=qvmoc.1 -P make_manual.cmake
get_filename_component(tool_dir ${TOOL} DIRECTORY)
# Run as plain `qvmoc`, so that the usage lines name no build directory.
set(ENV{PATH} "${tool_dir}:$ENV{PATH}")
execute_process(COMMAND qvmoc --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvmoc --help failed")
endif()

string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${help}")
string(REGEX MATCHALL "\n?  [a-z][a-z0-9-]*  " names "\n${listing}")
set(sections "[SUBCOMMANDS]\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  execute_process(COMMAND qvmoc ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qvmoc ${name} --help failed")
  endif()
  # Literal text for roff: backslashes escaped, no line read as a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND sections ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()
file(WRITE ${OUTPUT}.include "${sections}")

execute_process(COMMAND ${HELP2MAN} --no-info --section 1
                        --name "fingerprint enrolment, verification and validation for match-on-card"
                        --include ${OUTPUT}.include --output ${OUTPUT} qvmoc
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
