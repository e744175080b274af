#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace kelvaron
{
    /** The most text parseUntrustedXml() accepts. Host state blocks and settings files are a few
        hundred bytes; anything far larger is damage or an attack. */
    constexpr std::size_t maximumUntrustedXmlBytes = 64 * 1024;

    /** The deepest element nesting parseUntrustedXml() accepts (the document element is level 1). */
    constexpr int maximumUntrustedXmlDepth = 32;

    /** Parses XML text that came from outside the program (a host's state block, a settings
        file) into an element tree, with Debian's expat rather than the framework's XmlDocument,
        which over-reads, hangs and recurses without limit on damaged input.

        The text is taken as UTF-8 whatever its declaration says (a UTF-16 byte order mark at
        the start still makes it UTF-16, as in the framework's reader of files). It is refused (nullptr) when it
        is longer than maximumUntrustedXmlBytes, is not well-formed up to the end of its document
        element, has a document type declaration (and so any entity declaration), or nests
        deeper than maximumUntrustedXmlDepth.

        The tree is built like the framework's reader builds it, so that code written against
        that reader sees the same thing: white space before the document is skipped, whatever
        follows the document element is not looked at, comments and processing instructions are
        dropped, and character data that is not only white space becomes a text element. Character
        references to the control characters that XML 1.0 forbids but the framework's writer emits
        (such as &#1;) are read as those characters, so that everything the framework writes reads
        back unchanged.
    */
    std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8Text, std::size_t numBytes);

    /** The same, for text already held in a string. */
    std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

    /** An element as the framework's single-line text (no declaration), as a properties file
        keeps an XML value, byte for byte. The framework's own single-line form crashes on an
        element that follows text and has elements inside it or long attributes (it writes its
        null line break there), so here the framework writes each element's own tag and
        attributes and its text, and this function puts them together.
    */
    juce::String toSingleLineText (const juce::XmlElement&);
}
