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
  # The global footer (exit statuses, how files are written) is the main
  # help's; the EXIT STATUS section below carries it once.
  string(FIND "${text}" "\nExit status:" footer)
  if(NOT footer EQUAL -1)
    string(SUBSTRING "${text}" 0 ${footer} text)
    string(APPEND text "\n")
  endif()
  # Literal text for roff: backslashes escaped, no line read as a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND sections ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND sections [=[
[EXIT STATUS]
.TP
0
success (validate: a match)
.TP
1
validate: no match; verify: no data to send
.TP
2
the command line is wrong
.TP
3
an input cannot be read, is malformed or is larger than the tool reads
.TP
4
the library refused the image (too small, no finger), or memory ran out
.TP
5
an output could not be written, standard output included
.TP
6
card: no reader, no card, an unexpected answer or a bad proof
.TP
7
card verify: the card is blocked
[EXAMPLES]
.nf
qvmoc enrol finger.png -o alice            # alice.hdr, alice.tpl
qvmoc verify probe.png --header alice.hdr -o probe.vd
qvmoc compare --data probe.vd --template alice.tpl
qvmoc validate probe.png --header alice.hdr --template alice.tpl
qvmoc --hex decode alice.tpl
scanner-tool --stdout | qvmoc enrol - -o bob
qvmoc enrol --recover alice                # after a crash during enrol
.fi
[SEE ALSO]
The README of the qvmoc sources, and the header qvmoc.h for the library's
four functions.
]=])
file(WRITE ${OUTPUT}.include "${sections}")

execute_process(COMMAND ${HELP2MAN} --no-info --section 1
                        --name "fingerprint enrolment, verification and validation for match-on-card"
                        --include ${OUTPUT}.include --output ${OUTPUT} qvmoc
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
