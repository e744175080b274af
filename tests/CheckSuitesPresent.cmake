# Fails unless each of the suite patterns matches at least one test of the program.
#
#   cmake -DPROGRAM=<gtest program> -DSUITES=<pattern,...> -P CheckSuitesPresent.cmake
if(NOT PROGRAM OR NOT SUITES)
    message(FATAL_ERROR "usage: cmake -DPROGRAM=<gtest program> -DSUITES=<pattern,...> -P CheckSuitesPresent.cmake")
endif()
string(REPLACE "," ";" SUITES "${SUITES}")

set(missing "")
foreach(suite IN LISTS SUITES)
    execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${suite}.*"
                    OUTPUT_VARIABLE listing
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
    endif()
    # A listing names each suite on a line of its own, then its tests indented below it.
    if(NOT listing MATCHES "\n  [A-Za-z_]")
        list(APPEND missing "${suite}")
    endif()
endforeach()

if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "No tests match the thread suites ${missing} of ${PROGRAM}: a suite was renamed "
                        "or removed; name it in tests/CMakeLists.txt again so that the ThreadSanitizer run keeps it")
endif()
