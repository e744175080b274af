/*
 * Sets the editor's colour scheme from the Palette and replaces how buttons, combo boxes and
 * labels are drawn. Buttons choose one of three styles from their "ghost" and "primary"
 * properties, not from the colour they are passed. Free helpers parse hex colour texts, style text
 * editors, and draw the logo embedded in the binary.
 */
#include "editor/KelvaronLookAndFeel.h"

#include "BinaryData.h"

//==============================================================================
KelvaronLookAndFeel::KelvaronLookAndFeel()
{
    // Translucent white used for the outline of a focused text editor or combo box.
    const juce::Colour accentHalf    { 0x80ffffff };

    setColour (juce::ResizableWindow::backgroundColourId,         Palette::background);
    setColour (juce::TextEditor::backgroundColourId,              Palette::surface);
    setColour (juce::TextEditor::textColourId,                    Palette::textPrimary);
    setColour (juce::TextEditor::outlineColourId,                 Palette::border);
    setColour (juce::TextEditor::focusedOutlineColourId,          accentHalf);
    setColour (juce::CaretComponent::caretColourId,               Palette::accent);
    setColour (juce::Label::textColourId,                         Palette::textPrimary);
    // drawButtonBackground below does not read the colour passed to it; its fills come from its
    // own fixed palette choices.
    setColour (juce::TextButton::buttonColourId,                  Palette::accent);
    setColour (juce::TextButton::buttonOnColourId,                Palette::textSecondary);
    setColour (juce::TextButton::textColourOffId,                 Palette::background);
    setColour (juce::TextButton::textColourOnId,                  Palette::background);
    setColour (juce::ComboBox::backgroundColourId,                Palette::surface);
    setColour (juce::ComboBox::textColourId,                      Palette::textPrimary);
    setColour (juce::ComboBox::outlineColourId,                   Palette::border);
    setColour (juce::ComboBox::arrowColourId,                     Palette::textSecondary);
    setColour (juce::ComboBox::focusedOutlineColourId,            accentHalf);
    setColour (juce::PopupMenu::backgroundColourId,               Palette::surfaceRaised);
    setColour (juce::PopupMenu::textColourId,                     Palette::textPrimary);
    setColour (juce::PopupMenu::highlightedBackgroundColourId,    Palette::border);
    setColour (juce::PopupMenu::highlightedTextColourId,          Palette::accent);
    setColour (juce::ProgressBar::backgroundColourId,             Palette::surface);
    setColour (juce::ProgressBar::foregroundColourId,             Palette::accent);
    setColour (juce::ScrollBar::thumbColourId,                    Palette::border);
    setColour (juce::ScrollBar::trackColourId,                    Palette::surface);
}

//==============================================================================
void KelvaronLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Inset half a pixel so the 1 px outline falls on pixel centres; jmax keeps a zero-sized
    // button from giving a negative rectangle.
    const juce::Rectangle<float> r (0.5f, 0.5f,
                                    (float) juce::jmax (0, button.getWidth() - 1),
                                    (float) juce::jmax (0, button.getHeight() - 1));

    const auto& properties = button.getProperties();
    // Both flags come from the button's property set, defaulting to false, and ghost wins when
    // both are set.
    const bool isGhost   = (bool) properties.getWithDefault ("ghost", false);
    const bool isPrimary = (bool) properties.getWithDefault ("primary", false);

    if (isGhost)
    {
        // A ghost button draws nothing at rest, only a translucent rounded fill while hovered or
        // pressed.
        if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        {
            g.setColour (juce::Colour (0x993f3f46));
            g.fillRoundedRectangle (r, 6.0f);
        }

        return;
    }

    if (isPrimary)
    {
        // Pressed wins over hovered: pressed shows the secondary text colour, hovered a
        // near-opaque white, and at rest the accent.
        g.setColour (shouldDrawButtonAsDown ? Palette::textSecondary
                                            : (shouldDrawButtonAsHighlighted ? juce::Colour (0xe0ffffff)
                                                                             : Palette::accent));
        g.fillRoundedRectangle (r, 8.0f);
        return;
    }

    // Ordinary buttons fill with border, raised surface or surface for pressed, hovered and at
    // rest, then always get a 1 px border outline.
    g.setColour (shouldDrawButtonAsDown ? Palette::border
                                        : (shouldDrawButtonAsHighlighted ? Palette::surfaceRaised
                                                                         : Palette::surface));
    g.fillRoundedRectangle (r, 6.0f);

    g.setColour (Palette::border);
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
}

//==============================================================================
void KelvaronLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                        int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    // The fill covers the full bounds while the outline below is inset half a pixel, as in the
    // button drawing.
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 6.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (juce::Rectangle<float> (0.5f, 0.5f,
                                                    (float) juce::jmax (0, width - 1),
                                                    (float) juce::jmax (0, height - 1)),
                            6.0f, 1.0f);

    // Integer division centres the arrow in the arrow button's area: a 20 px button at x 100 gives
    // cx 110.
    const auto cx = (float) (buttonX + buttonW / 2);
    const auto cy = (float) (buttonY + buttonH / 2);

    juce::Path arrow;
    // A downward triangle 8 px wide and 5 px tall around that centre.
    arrow.addTriangle (cx - 4.0f, cy - 2.0f, cx + 4.0f, cy - 2.0f, cx, cy + 3.0f);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

//==============================================================================
void KelvaronLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // The font height decides the line count below: a 40 px area with a 14 px font gives 2 lines,
    // while a 10 px area gives 0, raised to 1.
    const auto font = getLabelFont (label);

    // A label never grows extra lines that would spill out of its own height.
    const int maxLines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));

    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (font);
    // Text too wide for the area is squeezed down to the label's minimum horizontal scale before
    // it is cut short.
    g.drawFittedText (label.getText(), area, label.getJustificationType(), maxLines,
                      label.getMinimumHorizontalScale());
}

juce::Font KelvaronLookAndFeel::getLabelFont (juce::Label& label)
{
    // Returns the label's own font unchanged, so drawLabel's line count follows whatever font the
    // label was given.
    return label.getFont();
}

//==============================================================================
juce::Colour colourFromHex (const juce::String& text)
{
    // Empty or too short text gives the muted colour instead of an invalid one.
    if (text.isEmpty())
        return Palette::textMuted;

    // Every leading '#' is removed, so "#12ab34" and "12ab34" both give "12ab34".
    const auto digits = text.trimCharactersAtStart ("#");

    if (digits.length() < 6)
        return Palette::textMuted;

    // Only the first six digits are used, with "ff" put in front as the alpha, so "12ab34cc" gives
    // the opaque colour 0xff12ab34.
    return juce::Colour ((juce::uint32) ("ff" + digits.substring (0, 6)).getHexValue32());
}

void styleTextEditor (juce::TextEditor& editor, bool isPassword)
{
    // 14 px text with indents of 10 px at the left and 7 px at the top.
    editor.setFont (juce::Font (juce::FontOptions (14.0f)));
    editor.setIndents (10, 7);

    // In password fields each typed character is shown as a bullet.
    if (isPassword)
        editor.setPasswordCharacter ((juce::juce_wchar) 0x2022);
}

void drawLogo (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The embedded SVG text is parsed again on every call.
    const auto svgText = juce::String::fromUTF8 (BinaryData::icon_svg, BinaryData::icon_svgSize);

    const auto xml = juce::XmlDocument::parse (svgText);

    // If the SVG cannot be parsed, or cannot be turned into a drawable, the area is left
    // unpainted.
    if (xml == nullptr)
        return;

    const auto drawable = juce::Drawable::createFromSVG (*xml);

    if (drawable == nullptr)
        return;

    // Scaled to fit the area with its proportions kept, centred both ways, at full opacity.
    drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}
