# The standalone program's own settings file, with the built program on a virtual display of its
# own (xdotool clicks its close button).
if(KELVARON_XVFB_RUN AND NOT KELVARON_TSAN)
    add_test(NAME host.StandaloneSettingsFile
             COMMAND "${KELVARON_XVFB_RUN}" -n 190 -a -s "-screen 0 1024x768x24"
                     bash "${CMAKE_CURRENT_LIST_DIR}/StandaloneSettingsTest.sh" "$<TARGET_FILE:Kelvaron_Standalone>")
    set_tests_properties(host.StandaloneSettingsFile PROPERTIES
        TIMEOUT 120
        LABELS host
        ENVIRONMENT "JUCE_FONT_PATH=${KELVARON_TEST_FONT_DIR}")
endif()
