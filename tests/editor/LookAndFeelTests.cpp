// The look-and-feel and the shared drawing routines, checked on rendered pixels.

#include "editor/KelvaronLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    //==============================================================================
    /** Colours read back from a rendered image pass through premultiplied storage, so a
        channel may be off by one. */
    ::testing::AssertionResult isCloseTo (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        // The tolerance absorbs rounding from premultiplied storage on each channel.
        const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        // When the expected alpha is 0 only alpha is compared, since the colour channels of a
        // fully transparent pixel carry nothing.
        if (near (actual.getAlpha(), expected.getAlpha())
            && (expected.getAlpha() == 0
                || (near (actual.getRed(), expected.getRed())
                    && near (actual.getGreen(), expected.getGreen())
                    && near (actual.getBlue(), expected.getBlue()))))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true);
    }

    juce::Image renderButton (KelvaronLookAndFeel& lf, juce::TextButton& button, bool highlighted, bool down)
    {
        // At least 1 x 1 and cleared to transparent, so any pixel with alpha was drawn by the
        // call. Red is passed as the colour, so centres matching the expected colours show the
        // look-and-feel chose its own fill.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, button.getWidth()), juce::jmax (1, button.getHeight()), true);
        juce::Graphics g (image);
        lf.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return image;
    }

    // Blank means every pixel has zero alpha.
    bool isBlank (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;

        return true;
    }

    /** The rows of the image that hold any drawn pixel: first and count. */
    std::pair<int, int> inkedRows (const juce::Image& image)
    {
        // Both stay −1 if nothing is drawn, giving a count of 0. Ink on rows 3 to 14 gives {3,
        // 12}.
        int first = -1, last = -1;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                {
                    if (first < 0)
                        first = y;

                    last = y;
                    // One inked pixel is enough for a row, so the scan moves on to the next row.
                    break;
                }

        return { first, first < 0 ? 0 : last - first + 1 };
    }

    juce::Rectangle<int> inkedBounds (const juce::Image& image)
    {
        // Starts empty; the first inked pixel seeds it and later ones are unioned in. An image
        // with no ink returns an empty rectangle.
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }
}

//==============================================================================
TEST (ColourFromHex, ReadsSixDigitsAfterAnyHashSignsAndFallsBackToMuted)
{
    struct Case { const char* text; juce::uint32 expected; };

    // Texts without six hex digits give the fallback. Any number of leading hashes is skipped,
    // digits after the sixth are ignored, and upper case reads the same as lower case.
    const Case cases[] = {
        { "",          0xff71717a },
        { "#",         0xff71717a },
        { "#abc",      0xff71717a },
        { "#####",     0xff71717a },
        { "#12ab34",   0xff12ab34 },
        { "12ab34",    0xff12ab34 },
        { "##12ab34",  0xff12ab34 },
        { "#12ab34cc", 0xff12ab34 },   // a trailing alpha pair has no effect
        { "#12AB34",   0xff12ab34 },
        { "#12zz56",   0x00ff1256 },   // non-digits are skipped, so the digits move right
    };

    for (const auto& c : cases)
        EXPECT_EQ (colourFromHex (c.text).getARGB(), c.expected) << "text: \"" << c.text << "\"";
}

//==============================================================================
TEST (KelvaronLookAndFeel, SetsTheSchemeColoursFromThePalette)
{
    // A freshly built look-and-feel is read, so the whole scheme is set when it is constructed.
    KelvaronLookAndFeel lf;

    struct Case { int id; juce::uint32 expected; };

    const Case cases[] = {
        { juce::ResizableWindow::backgroundColourId,      0xff09090b },
        { juce::TextEditor::backgroundColourId,           0xff18181b },
        { juce::TextEditor::textColourId,                 0xffe4e4e7 },
        { juce::TextEditor::outlineColourId,              0xff3f3f46 },
        { juce::TextEditor::focusedOutlineColourId,       0x80ffffff },
        { juce::CaretComponent::caretColourId,            0xffffffff },
        { juce::Label::textColourId,                      0xffe4e4e7 },
        { juce::TextButton::buttonColourId,               0xffffffff },
        { juce::TextButton::buttonOnColourId,             0xffa1a1aa },
        { juce::TextButton::textColourOffId,              0xff09090b },
        { juce::TextButton::textColourOnId,               0xff09090b },
        { juce::ComboBox::backgroundColourId,             0xff18181b },
        { juce::ComboBox::textColourId,                   0xffe4e4e7 },
        { juce::ComboBox::outlineColourId,                0xff3f3f46 },
        { juce::ComboBox::arrowColourId,                  0xffa1a1aa },
        { juce::ComboBox::focusedOutlineColourId,         0x80ffffff },
        { juce::PopupMenu::backgroundColourId,            0xff27272a },
        { juce::PopupMenu::textColourId,                  0xffe4e4e7 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff3f3f46 },
        { juce::PopupMenu::highlightedTextColourId,       0xffffffff },
        { juce::ProgressBar::backgroundColourId,          0xff18181b },
        { juce::ProgressBar::foregroundColourId,          0xffffffff },
        { juce::ScrollBar::thumbColourId,                 0xff3f3f46 },
        { juce::ScrollBar::trackColourId,                 0xff18181b },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.expected) << "colour id 0x" << std::hex << c.id;
}

//==============================================================================
TEST (KelvaronLookAndFeel, ButtonBackgroundFollowsStyleAndStateWithDownOverHover)
{
    KelvaronLookAndFeel lf;

    struct Case
    {
        const char* name;
        bool primary, ghost, highlighted, down;
        juce::uint32 centre;     // colour in the middle of the button; 0 means nothing drawn
    };

    // Ghost outranks primary, and pressed outranks hovered. A ghost button that is neither hovered
    // nor pressed draws nothing.
    const Case cases[] = {
        { "ghost idle",               false, true,  false, false, 0 },
        { "ghost hovered",            false, true,  true,  false, 0x993f3f46 },
        { "ghost pressed",            false, true,  false, true,  0x993f3f46 },
        { "ghost and primary, idle",  true,  true,  false, false, 0 },
        { "ghost and primary, hover", true,  true,  true,  false, 0x993f3f46 },
        { "primary idle",             true,  false, false, false, 0xffffffff },
        { "primary hovered",          true,  false, true,  false, 0xe0ffffff },
        { "primary pressed",          true,  false, false, true,  0xffa1a1aa },
        { "primary hovered+pressed",  true,  false, true,  true,  0xffa1a1aa },
        { "default idle",             false, false, false, false, 0xff18181b },
        { "default hovered",          false, false, true,  false, 0xff27272a },
        { "default pressed",          false, false, false, true,  0xff3f3f46 },
        { "default hovered+pressed",  false, false, true,  true,  0xff3f3f46 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A fresh button for each case keeps properties from carrying over.
        juce::TextButton button ("Go");
        button.setSize (40, 20);

        if (c.primary)
            button.getProperties().set ("primary", true);

        if (c.ghost)
            button.getProperties().set ("ghost", true);

        const auto image = renderButton (lf, button, c.highlighted, c.down);

        if (c.centre == 0)
        {
            EXPECT_TRUE (isBlank (image));
            continue;
        }

        // (20, 10) is the middle of the 40 x 20 button.
        EXPECT_TRUE (isCloseTo (image.getPixelAt (20, 10), juce::Colour (c.centre)));

        // Rounded corners: the very corner pixel stays (almost) empty.
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0x40);

        // Only the default style has an outline in the border colour along its edges.
        const auto edge = image.getPixelAt (20, 0);

        // The default style's outline is sampled on the top row. The other styles have no outline,
        // so their rounded, antialiased fill only partly covers that row.
        if (! c.primary && ! c.ghost)
            EXPECT_TRUE (isCloseTo (edge, Palette::border)) << "outline";
        else
            EXPECT_LT (edge.getAlpha(), juce::Colour (c.centre).getAlpha()) << "no outline, half-covered edge row";
    }
}

TEST (KelvaronLookAndFeel, ButtonPropertiesThatAreNotTrueCountAsUnset)
{
    KelvaronLookAndFeel lf;
    juce::TextButton button ("Go");
    button.setSize (40, 20);
    // A false value and a void var both leave the default style, whose fill is the surface colour.
    button.getProperties().set ("ghost", false);
    button.getProperties().set ("primary", juce::var());

    EXPECT_TRUE (isCloseTo (renderButton (lf, button, false, false).getPixelAt (20, 10), Palette::surface));
}

TEST (KelvaronLookAndFeel, OnePixelButtonGetsNoFillButStillItsText)
{
    KelvaronLookAndFeel lf;

    for (auto primary : { false, true })
    {
        juce::TextButton button ("Go");
        button.setSize (1, 1);
        button.getProperties().set ("primary", primary);
        // A one-pixel button is too small for any fill in either style.
        EXPECT_TRUE (isBlank (renderButton (lf, button, true, false)));
    }

    // With the whole button painted, the label text is drawn by the base in the text colour.
    juce::TextButton button ("WWWW");
    button.setLookAndFeel (&lf);
    button.setSize (60, 24);
    // A ghost button that is neither hovered nor pressed draws no background, as shown above, so
    // any ink in the snapshot must be the text.
    button.getProperties().set ("ghost", true);
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);

    const auto snapshot = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    EXPECT_FALSE (isBlank (snapshot));
    // The look-and-feel is removed before lf is destroyed.
    button.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (KelvaronLookAndFeel, ComboBoxIsFlatWithADownArrowCentredOnItsButton)
{
    KelvaronLookAndFeel lf;
    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    box.setSize (100, 24);

    juce::Image image (juce::Image::ARGB, 100, 24, true);
    {
        juce::Graphics g (image);
        // The arrow button spans x 76 to 100, so its centre is x 88; the height of 24 puts the
        // centre at y 12.
        lf.drawComboBox (g, 100, 24, false, 76, 0, 24, 24, box);
    }

    // cx = 88, cy = 12: the arrow spans y 10..15 and narrows to a point at the bottom.
    EXPECT_TRUE (isCloseTo (image.getPixelAt (88, 11), Palette::textSecondary));
    EXPECT_TRUE (isCloseTo (image.getPixelAt (84, 14), Palette::surface));
    EXPECT_TRUE (isCloseTo (image.getPixelAt (88, 18), Palette::surface));
    EXPECT_TRUE (isCloseTo (image.getPixelAt (40, 12), Palette::surface));
    EXPECT_TRUE (isCloseTo (image.getPixelAt (50, 0), Palette::border));
    box.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (KelvaronLookAndFeel, LabelDrawsNoMoreLinesThanItsHeightHolds)
{
    KelvaronLookAndFeel lf;

    struct Case { int labelHeight; bool expectOneLine; };

    // A 10 px label has room for one 12 px line and a 40 px label for several. Over 18 inked rows
    // means at least a second line was drawn.
    for (const auto& c : { Case { 10, true }, Case { 40, false } })
    {
        SCOPED_TRACE (c.labelHeight);

        juce::Label label ({}, "alpha beta gamma delta epsilon zeta");
        label.setFont (juce::Font (juce::FontOptions (12.0f)));
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        // A horizontal scale of 1 forbids squeezing, so the text must wrap onto more lines or be
        // cut off.
        label.setMinimumHorizontalScale (1.0f);
        label.setSize (90, c.labelHeight);

        // Drawn without clipping to the label, so lines that spill out would show.
        juce::Image image (juce::Image::ARGB, 90, 100, true);
        {
            juce::Graphics g (image);
            // The origin centres the label's box on y 50 of the 100 px image, leaving room above
            // and below for any spilled lines.
            g.setOrigin (0, 50 - c.labelHeight / 2);
            lf.drawLabel (g, label);
        }

        const auto [firstRow, rows] = inkedRows (image);
        ASSERT_GT (rows, 0) << "no text drawn (is JUCE_FONT_PATH set?)";

        if (c.expectOneLine)
            EXPECT_LE (rows, 13);
        else
            EXPECT_GT (rows, 18);
    }
}

TEST (KelvaronLookAndFeel, LabelFontIsTheLabelsOwn)
{
    KelvaronLookAndFeel lf;
    juce::Label label;
    label.setFont (juce::Font (juce::FontOptions (17.0f, juce::Font::bold)));

    // The font comes back with the label's own height and weight unchanged.
    const auto font = lf.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 17.0f);
    EXPECT_TRUE (font.isBold());
}

//==============================================================================
TEST (StyleTextEditor, SetsFontIndentsAndPasswordBullet)
{
    for (auto isPassword : { false, true })
    {
        SCOPED_TRACE (isPassword);
        juce::TextEditor editor;
        // Both variants get the same 14 px font and 10 / 7 px indents; only the password character
        // differs.
        styleTextEditor (editor, isPassword);

        EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 14.0f);
        EXPECT_FALSE (editor.getFont().isBold());
        EXPECT_EQ (editor.getLeftIndent(), 10);
        EXPECT_EQ (editor.getTopIndent(), 7);
        EXPECT_EQ (editor.getPasswordCharacter(), isPassword ? (juce::juce_wchar) 0x2022 : (juce::juce_wchar) 0);
    }
}

//==============================================================================
TEST (DrawLogo, FitsTheSquareLogoCentredIntoAWideArea)
{
    juce::Image image (juce::Image::ARGB, 130, 44, true);
    {
        juce::Graphics g (image);
        // The square logo is fitted to the 44 px height and centred across 130 px: (130 − 44) / 2
        // = 43.
        drawLogo (g, { 0.0f, 0.0f, 130.0f, 44.0f });
    }

    const auto bounds = inkedBounds (image);
    EXPECT_NEAR (bounds.getX(), 43, 1);
    EXPECT_NEAR (bounds.getWidth(), 44, 1);
    EXPECT_NEAR (bounds.getY(), 0, 1);
    EXPECT_NEAR (bounds.getHeight(), 44, 1);

    // Logo coordinates scale by 44 / 64 from x = 43.
    const auto at = [&] (float x, float y) { return image.getPixelAt (43 + juce::roundToInt (x * 44.0f / 64.0f),
                                                                      juce::roundToInt (y * 44.0f / 64.0f)); };

    EXPECT_TRUE (isCloseTo (at (12.0f, 40.0f), Palette::background)) << "dark background";
    EXPECT_TRUE (isCloseTo (at (32.0f, 14.0f), juce::Colours::white, 24)) << "the middle bar is brightest";
    EXPECT_LT (at (7.5f, 23.0f).getBrightness(), at (32.0f, 20.0f).getBrightness()) << "outer bars darker";
    EXPECT_TRUE (isCloseTo (at (32.0f, 20.0f - 10.0f), juce::Colours::white, 24));
    EXPECT_TRUE (isCloseTo (at (20.0f, 10.0f), Palette::background)) << "no bar above the short ones";
    EXPECT_GT (at (32.0f, 30.0f).getBrightness(), 0.8f) << "the stem, bright at its top";
    EXPECT_LT (image.getPixelAt (43, 0).getAlpha(), 0x40) << "rounded corner";
}
