# The plug-in hosted with its editor on a display while an audio thread runs: a print driven by
# X input while the host plays a loop, and the editor opened and closed again and again. Each
# case gets a virtual display of its own, so that no other test's window takes its clicks.
kelvaron_add_host_test_program(kelvaron_host_print_tests
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/HostPrintTest.cpp"
    LIBRARIES KelvaronHostTestMain
              KelvaronXErrors
              KelvaronServerThread)

set(kelvaron_host_print_environment
    "KELVARON_VST3_BUNDLE=${KELVARON_VST3_BUNDLE}"
    ${KELVARON_HOST_TEST_ENVIRONMENT})

# The print case clicks through xdotool (scripts/setup.sh installs it). Each case starts its
# search for a free display number at a number of its own, so that cases started at the same
# moment do not both take the first free one.
set(kelvaron_host_print_display 120)
foreach(case PrintWhileTheHostPlaysALoop EditorOpensAndClosesWhileAudioRuns)
    set(kelvaron_host_print_launcher "")
    if(KELVARON_XVFB_RUN)
        set(kelvaron_host_print_launcher "${KELVARON_XVFB_RUN}" -n ${kelvaron_host_print_display} -a -s "-screen 0 1024x768x24")
        math(EXPR kelvaron_host_print_display "${kelvaron_host_print_display} + 10")
    endif()
    add_test(NAME host.HostedKelvaron.${case}
             COMMAND ${kelvaron_host_print_launcher} $<TARGET_FILE:kelvaron_host_print_tests>
                     --gtest_filter=HostedKelvaron.${case})
    # A debug build of the plug-in reports leaked objects and failed assertions on stderr.
    set_tests_properties(host.HostedKelvaron.${case} PROPERTIES
        TIMEOUT 120
        LABELS host
        ENVIRONMENT "${kelvaron_host_print_environment}"
        FAIL_REGULAR_EXPRESSION "Leaked objects detected|JUCE Assertion failure")
endforeach()
