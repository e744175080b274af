# cmake -DVALIDATOR=<validator> -DBUNDLE=<Kelvaron.vst3> -P RunValidator.cmake
#
# Runs Steinberg's validator in its extensive mode and fails on any failed test, with one
# known exception: the plug-in's single program is deliberately unnamed (its processor
# reports an empty program name), which the validator's program scan lists as an error.
# That one finding is accepted only when it is the only failure.
execute_process(COMMAND "${VALIDATOR}" -e "${BUNDLE}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")

string(REGEX MATCH "Result: ([0-9]+) tests passed, ([0-9]+) tests failed" result "${out}")
if(NOT result)
    message(FATAL_ERROR "validator gave no result (exit ${rc})")
endif()
set(passed ${CMAKE_MATCH_1})
set(failed ${CMAKE_MATCH_2})

if(failed EQUAL 0)
    message(STATUS "validator: ${passed} passed, 0 failed")
    return()
endif()

string(REGEX MATCHALL "ERROR:[^\n]*" errors "${out}")
list(LENGTH errors numErrors)
if(failed EQUAL 1 AND numErrors EQUAL 1 AND errors MATCHES "^ERROR: +Programlist 000->Program 000: has no name!!!$")
    message(STATUS "validator: ${passed} passed; the only failure is the unnamed program")
    return()
endif()

message(FATAL_ERROR "validator: ${failed} failed:\n${errors}")
