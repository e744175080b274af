# cmake -DBINARY=<shared library> -P CheckExports.cmake
# Fails unless the library's dynamic symbol table defines exactly the VST3 entry points.
find_program(NM nm REQUIRED)
execute_process(COMMAND "${NM}" -D --defined-only "${BINARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${BINARY}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line ${lines})
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)

set(expected GetPluginFactory ModuleEntry ModuleExit)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exported: ${names}\nexpected exactly: ${expected}")
endif()
message(STATUS "exports: ${names}")
