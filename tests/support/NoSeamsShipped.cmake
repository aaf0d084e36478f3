# The shipped MIDI library and programs hold none of the services' test seams
# (velcadi_midi_testing): no symbol of velcadi::mmtest in any of them.
#   cmake -DNM=<nm> -P NoSeamsShipped.cmake <library or program>...

# The files are the arguments after the script's name, which follows -P.
math(EXPR last "${CMAKE_ARGC} - 1")
set(first ${CMAKE_ARGC})
foreach(i RANGE ${last})
    if(CMAKE_ARGV${i} STREQUAL "-P")
        math(EXPR first "${i} + 2")
    endif()
endforeach()
if(first GREATER last)
    message(FATAL_ERROR "no file given")
endif()

foreach(i RANGE ${first} ${last})
    set(file ${CMAKE_ARGV${i}})
    execute_process(COMMAND ${NM} -C ${file}
                    RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
    # A file without the project's symbols (stripped) would pass unread.
    if(NOT status EQUAL 0 OR NOT symbols MATCHES "velcadi::")
        message(FATAL_ERROR "${NM} could not read the symbols of ${file} (${status}):\n${err}")
    endif()
    string(REGEX MATCHALL "[^\n]*velcadi::mmtest::[^\n]*" seams "${symbols}")
    if(seams)
        list(JOIN seams "\n" seams)
        message(FATAL_ERROR "${file} holds test seams:\n${seams}")
    endif()
    message(STATUS "no test seam in ${file}")
endforeach()
