# velcadi-cli.exe against the emulated device, run through the emulator
# (Wine): a dump requested into a file, requested again over it, sent back and
# verified byte for byte, and sent paced by the timer.
#   cmake -DCLI=<velcadi-cli.exe> -DEMULATOR=<wine> -DWORK=<folder> -P CliRoundTrip.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# run(<expected exit status> <arguments...>): the output lands in OUT.
function(run expected)
    execute_process(COMMAND ${EMULATOR} ${CLI} ${ARGN}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL expected)
        message(FATAL_ERROR "velcadi-cli ${ARGN}: exit status ${status}, expected ${expected}\n"
                            "stdout:\n${out}\nstderr:\n${err}")
    endif()
    set(OUT "${out}${err}" PARENT_SCOPE)
endfunction()

run(0 ports)
if(NOT OUT MATCHES "Velcadi Built-in Device")
    message(FATAL_ERROR "ports lists no emulated device:\n${OUT}")
endif()

set(dump ${WORK}/belmic.syx)
run(0 request --out built-in --in built-in --model belmic -o ${dump})
file(SHA256 ${dump} first)
file(SIZE ${dump} size)
file(READ ${dump} head LIMIT 1 HEX)
math(EXPR last "${size} - 1")
file(READ ${dump} tail OFFSET ${last} HEX)
if(NOT head STREQUAL "f0" OR NOT tail STREQUAL "f7")
    message(FATAL_ERROR "the dump file (${size} bytes) does not hold one SysEx message: "
                        "starts with ${head}, ends with ${tail}")
endif()

# A save over the old file replaces it with the same bytes.
run(0 request --out built-in --in built-in --model belmic -o ${dump})
file(SHA256 ${dump} second)
if(NOT first STREQUAL second)
    message(FATAL_ERROR "the second request wrote other bytes than the first")
endif()
file(GLOB left ${WORK}/*)
if(NOT left STREQUAL dump)
    message(FATAL_ERROR "files beside the dump: ${left}")
endif()

# The file as read back goes to the device, which answers with the same bytes.
run(0 verify --out built-in --in built-in --fast ${dump})
run(0 send --out built-in --speed 1000 ${dump})
message(STATUS "round trip of ${size} bytes: ok")
