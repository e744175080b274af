# A background job still waiting on the network when the host destroys the instance and
# releases the module: the process must stay alive and clean.
juce_add_console_app(kelvaron_job_unload_test PRODUCT_NAME "kelvaron_job_unload_test")
target_sources(kelvaron_job_unload_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/JobUnloadTest.cpp")
target_compile_definitions(kelvaron_job_unload_test PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0)
target_link_libraries(kelvaron_job_unload_test PRIVATE
    juce::juce_audio_processors
    juce::juce_gui_basics
    juce::juce_recommended_config_flags)
add_dependencies(kelvaron_job_unload_test Kelvaron_VST3)

find_program(KELVARON_XVFB_RUN xvfb-run)
set(kelvaron_job_unload_command $<TARGET_FILE:kelvaron_job_unload_test> "$<TARGET_FILE_DIR:Kelvaron_VST3>/../..")
if(KELVARON_XVFB_RUN)
    set(kelvaron_job_unload_command "${KELVARON_XVFB_RUN}" -a ${kelvaron_job_unload_command})
endif()
# Under the thread sanitizer the framework's VST3 wrapper reports "destroy of a locked mutex"
# from its own MessageManagerLock; that report is switched off, every race report stays on.
set(kelvaron_job_unload_environment "JUCE_FONT_PATH=${KELVARON_TEST_FONT_DIR}")
if(KELVARON_TSAN)
    list(APPEND kelvaron_job_unload_environment "TSAN_OPTIONS=report_destroy_locked=0")
endif()

foreach(mode projects cover)
    add_test(NAME host.JobUnloadWhileRequestWaits.${mode} COMMAND ${kelvaron_job_unload_command} ${mode})
    set_tests_properties(host.JobUnloadWhileRequestWaits.${mode} PROPERTIES
        TIMEOUT 120
        LABELS host
        ENVIRONMENT "${kelvaron_job_unload_environment}")
endforeach()
