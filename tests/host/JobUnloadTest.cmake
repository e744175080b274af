# A background job still waiting on the network when the host destroys the instance and
# releases the module: the process must stay alive and clean.
kelvaron_add_host_test_program(kelvaron_job_unload_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/JobUnloadTest.cpp")

set(kelvaron_job_unload_command $<TARGET_FILE:kelvaron_job_unload_test> "$<TARGET_FILE_DIR:Kelvaron_VST3>/../..")
if(KELVARON_XVFB_RUN)
    set(kelvaron_job_unload_command "${KELVARON_XVFB_RUN}" -a ${kelvaron_job_unload_command})
endif()

foreach(mode projects cover)
    add_test(NAME host.JobUnloadWhileRequestWaits.${mode} COMMAND ${kelvaron_job_unload_command} ${mode})
    set_tests_properties(host.JobUnloadWhileRequestWaits.${mode} PROPERTIES
        TIMEOUT 120
        LABELS host
        ENVIRONMENT "${KELVARON_HOST_TEST_ENVIRONMENT}")
endforeach()
