/*
 * Checks parseUntrustedXml against the framework's XML reader. Accepted documents must come back
 * through toSingleLineText as the same single-line tree. Malformed, too-deep, too-long and
 * hostileXmlAround inputs must give null. Each case pairs a text with its expected single-line
 * form, or nothing for a refusal, so one table covers both outcomes.
 */
#include "processor/UntrustedXml.h"
#include "processor/HostileXml.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kelvaron::test;

namespace
{
    /** The parsed tree in the framework's single-line form, or nothing when refused. */
    std::optional<juce::String> parsed (const std::string& text)
    {
        // A null result becomes nullopt, so a refusal and an accepted tree compare in a single
        // EXPECT_EQ.
        if (auto xml = kelvaron::parseUntrustedXml (text.data(), text.size()))
            return kelvaron::toSingleLineText (*xml);

        return std::nullopt;
    }

    std::string nested (int levels)
    {
        // levels opening tags, then as many closing ones; nested(3) is <a><a><a></a></a></a>. The
        // innermost pair is written back as <a/>, which is why the expected text replaces it.
        return repeated ("<a>", levels) + repeated ("</a>", levels);
    }
}

//==============================================================================
TEST (UntrustedXml, ReadsDocumentsAsTheFrameworksReaderDoes)
{
    struct Case { const char* what; std::string text; std::optional<juce::String> expected; };
    // Accepted cases come first, then refusals. The declared encoding is not used, and references
    // come back in decimal, as &#x1F; becomes &#31;. Going one level past maximumUntrustedXmlDepth
    // is refused, and so are a zero byte, an undefined entity and &#0;.
    const Case cases[] = {
        { "declaration, white space, element",  "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <S a=\"1\" b=\"x\"/>", "<S a=\"1\" b=\"x\"/>" },
        { "white space before everything",      "\n  <?xml version=\"1.0\"?><S/>", "<S/>" },
        { "whatever follows is not looked at",  "<S a=\"1\"/>garbage <<& \xff", "<S a=\"1\"/>" },
        { "comments and instructions dropped",  "<!-- c --><S><?pi x?><!-- d --><T/></S>", "<S><T/></S>" },
        { "white-space text dropped",           "<S>\n  <T/>\n</S>", "<S><T/></S>" },
        { "text kept with its spaces",          "<S> x &amp; y </S>", "<S> x &amp; y </S>" },
        { "element after text, with elements inside", "<S>t<T><U/></T>u</S>", "<S>t<T><U/></T>u</S>" },
        { "element after text, with long attributes", "<S>t<T a=\"" + std::string (70, 'x') + "\" b=\"y\"/></S>",
                                                juce::String ("<S>t<T a=\"" + std::string (70, 'x') + "\" b=\"y\"/></S>") },
        { "attribute order kept",               "<S z=\"1\" a=\"2\" m=\"3\"/>", "<S z=\"1\" a=\"2\" m=\"3\"/>" },
        { "references the writer emits",        "<S a=\"&#1;&#x1F;&#9;&#10;&#13;&#65534;&#xffff;&#235;\"/>",
                                                "<S a=\"&#1;&#31;&#9;&#10;&#13;&#65534;&#65535;&#235;\"/>" },
        { "declared encoding is ignored",       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><S a=\"\xc3\xab\"/>", "<S a=\"&#235;\"/>" },
        { "nesting at the limit",               nested (kelvaron::maximumUntrustedXmlDepth), juce::String (nested (kelvaron::maximumUntrustedXmlDepth)).replace ("<a></a>", "<a/>") },
        { "UTF-16 after its byte order mark",   std::string ("\xff\xfe<\0S\0/\0>\0", 10), "<S/>" },

        { "nesting one beyond the limit",       nested (kelvaron::maximumUntrustedXmlDepth + 1), std::nullopt },
        { "empty",                              "", std::nullopt },
        { "white space only",                   " \n\t ", std::nullopt },
        { "text only",                          "just text", std::nullopt },
        { "undefined entity",                   "<S a=\"&nbsp;\"/>", std::nullopt },
        { "reference to character zero",       "<S a=\"&#0;\"/>", std::nullopt },
        { "duplicate attribute",                "<S a=\"1\" a=\"2\"/>", std::nullopt },
        { "end tag of another element",         "<S><T></S></T>", std::nullopt },
        { "end tag in another letter case",     "<S></s>", std::nullopt },
        { "zero byte inside",                   std::string ("<S a=\"x\0y\"/>", 12), std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parsed (c.text), c.expected) << c.what;
}

TEST (UntrustedXml, RefusesTheInputsThatTookTheFrameworksReaderDown)
{
    // Every hostileXmlAround text, built with root S and attribute a, must be refused outright.
    for (const auto& c : hostileXmlAround ("S", "a"))
        EXPECT_EQ (kelvaron::parseUntrustedXml (c.text.data(), c.text.size()), nullptr) << c.what;
}

TEST (UntrustedXml, RefusesTextLongerThanTheLimit)
{
    // A well-formed document of exactly the limit, and the same with one more byte of padding.
    const std::string head ("<S a=\""), tail ("\"/>");
    // head is 6 bytes and tail is 3, so the padding is the limit minus 9 and the whole text is
    // exactly maximumUntrustedXmlBytes long.
    const auto atLimit = head + std::string (kelvaron::maximumUntrustedXmlBytes - head.size() - tail.size(), 'x') + tail;

    EXPECT_NE (kelvaron::parseUntrustedXml (atLimit.data(), atLimit.size()), nullptr);

    // A leading space is harmless to the reader, as the white-space case above shows, so this text
    // is refused for its length alone.
    const auto beyond = " " + atLimit;
    EXPECT_EQ (kelvaron::parseUntrustedXml (beyond.data(), beyond.size()), nullptr);
    // A null pointer with a nonzero length must be refused, not read.
    EXPECT_EQ (kelvaron::parseUntrustedXml (nullptr, 10), nullptr);
}
