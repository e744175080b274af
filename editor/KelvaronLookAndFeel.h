#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Palette.h"

//==============================================================================
/**
    The editor's look-and-feel: the framework's dark scheme recoloured with the Palette,
    flat rounded buttons, a flat combo box and labels that never wrap beyond their height.

    Buttons choose their look through their component properties: "ghost" (no fill until
    hovered or pressed; wins when both are set), "primary" (white face), or neither (the
    default outlined dark button). Button fills come from the Palette, not from the
    button's colour ids.

    The editor window installs one instance on itself and keeps it alive for as long as any
    of its components may use it.
*/
class KelvaronLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    KelvaronLookAndFeel();

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaronLookAndFeel)
};

//==============================================================================
/** An issue marker's colour from its text: leading '#' signs are dropped and the next six
    characters are read as RRGGBB behind an "ff" alpha, skipping characters that are not hex
    digits the way juce::String::getHexValue32 does. Text with fewer than six characters
    left gives Palette::textMuted. Pure; callable from any thread.
*/
juce::Colour colourFromHex (const juce::String& text);

/** The common set-up of every text field: plain 14 px font, indents 10 / 7 and, for a
    password field, a bullet per typed character. Colours come from the look-and-feel.
*/
void styleTextEditor (juce::TextEditor& editor, bool isPassword);

/** Draws the product logo (the compiled-in icon.svg) into the area, scaled to fit, aspect
    ratio kept, centred. The SVG is parsed on every call; nothing is cached. Draws nothing
    when the resource does not parse.
*/
void drawLogo (juce::Graphics& g, juce::Rectangle<float> area);
