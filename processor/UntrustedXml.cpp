#include "processor/UntrustedXml.h"

#include <expat.h>

#include <cstring>
#include <string>
#include <string_view>

namespace kelvaron
{
namespace
{
    //==============================================================================
    // XML 1.0 forbids references to most control characters and to U+FFFE and U+FFFF, so expat
    // refuses them, but the framework's writer escapes exactly these characters that way. Before
    // parsing, each such reference is turned into a reference to a stand-in in the last
    // private-use block of plane 16, and the stand-ins are turned back afterwards. (A genuine
    // U+10FF01..U+10FF1F, U+10FFFE or U+10FFFF in the text would come back as the control
    // character; nothing the system stores uses that block.)
    constexpr juce::juce_wchar standInBase = 0x10ff00;

    bool isForbiddenReference (std::uint32_t c) noexcept
    {
        return (c >= 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff;
    }

    juce::juce_wchar standInFor (std::uint32_t c) noexcept
    {
        return c < 0x20 ? standInBase + (juce::juce_wchar) c : standInBase + (juce::juce_wchar) (c & 0xff);
    }

    juce::juce_wchar originalOf (juce::juce_wchar c) noexcept
    {
        if (c > standInBase && c < standInBase + 0x20)
            return c - standInBase;

        if (c == standInBase + 0xfe || c == standInBase + 0xff)
            return 0xff00 + (c - standInBase);

        return c;
    }

    int digitValue (char c, bool hex) noexcept
    {
        if (c >= '0' && c <= '9')                return c - '0';
        if (hex && c >= 'a' && c <= 'f')         return c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F')         return c - 'A' + 10;
        return -1;
    }

    std::string withForbiddenReferencesReplaced (const char* text, std::size_t size)
    {
        std::string out;
        out.reserve (size);

        for (std::size_t i = 0; i < size;)
        {
            if (text[i] == '&' && i + 1 < size && text[i + 1] == '#')
            {
                auto j = i + 2;
                const auto hex = j < size && text[j] == 'x';
                j += hex ? 1 : 0;

                std::uint32_t value = 0;
                int digits = 0;

                // Eight digits are enough for every code point; longer ones are left to expat.
                for (int d; j < size && digits < 8 && (d = digitValue (text[j], hex)) >= 0; ++j, ++digits)
                    value = value * (hex ? 16u : 10u) + (std::uint32_t) d;

                if (digits > 0 && j < size && text[j] == ';' && isForbiddenReference (value))
                {
                    out += "&#x";
                    out += juce::String::toHexString ((int) standInFor (value)).toStdString();
                    out += ';';
                    i = j + 1;
                    continue;
                }
            }

            out += text[i++];
        }

        return out;
    }

    juce::String fromExpat (const char* utf8, std::size_t size)
    {
        auto s = juce::String::fromUTF8 (utf8, (int) size);

        // Every stand-in is a four-byte sequence that starts with 0xf4.
        if (std::string_view (utf8, size).find ('\xf4') == std::string_view::npos)
            return s;

        juce::String restored;
        restored.preallocateBytes (size);

        for (auto p = s.getCharPointer(); ! p.isEmpty();)
            restored += originalOf (p.getAndAdvance());

        return restored;
    }

    juce::String fromExpat (const char* utf8)
    {
        return fromExpat (utf8, std::strlen (utf8));
    }

    bool isXmlSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    //==============================================================================
    /** Builds the element tree from expat's events, and stops the parser at the first thing
        that is refused and at the end of the document element. */
    struct TreeBuilder
    {
        explicit TreeBuilder (XML_Parser p) : parser (p) {}

        void stop (bool isRefusal)
        {
            refused = refused || isRefusal;
            XML_StopParser (parser, XML_FALSE);
        }

        void flushText()
        {
            if (pendingText.empty())
                return;

            auto text = fromExpat (pendingText.data(), pendingText.size());
            pendingText.clear();

            if (! open.isEmpty() && text.containsNonWhitespaceChars())
                open.getLast()->addTextElement (text);
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& b = *static_cast<TreeBuilder*> (userData);

            if (b.refused || b.finished)
                return;

            b.flushText();

            if (b.open.size() >= maximumUntrustedXmlDepth)
                return b.stop (true);

            auto element = std::make_unique<juce::XmlElement> (fromExpat (name));

            for (auto** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
                element->setAttribute (juce::Identifier (fromExpat (a[0])), fromExpat (a[1]));

            auto* raw = element.get();

            if (b.open.isEmpty())
                b.root = std::move (element);
            else
                b.open.getLast()->addChildElement (element.release());

            b.open.add (raw);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& b = *static_cast<TreeBuilder*> (userData);

            if (b.refused || b.finished)
                return;

            b.flushText();
            b.open.removeLast();

            if (b.open.isEmpty())
            {
                b.finished = true;
                b.stop (false);
            }
        }

        static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
        {
            auto& b = *static_cast<TreeBuilder*> (userData);

            if (! b.refused && ! b.open.isEmpty() && length > 0)
                b.pendingText.append (text, (std::size_t) length);
        }

        static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (userData)->stop (true);
        }

        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
                                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<TreeBuilder*> (userData)->stop (true);
        }

        XML_Parser parser;
        std::unique_ptr<juce::XmlElement> root;
        juce::Array<juce::XmlElement*> open;
        std::string pendingText;
        bool refused = false, finished = false;
    };

    struct ParserFree
    {
        void operator() (XML_Parser p) const noexcept    { XML_ParserFree (p); }
    };
}

//==============================================================================
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8Text, std::size_t numBytes)
{
    if (utf8Text == nullptr || numBytes > maximumUntrustedXmlBytes)
        return {};

    auto* text = static_cast<const char*> (utf8Text);

    while (numBytes > 0 && isXmlSpace (*text))
    {
        ++text;
        --numBytes;
    }

    if (numBytes == 0)
        return {};

    const auto prepared = withForbiddenReferencesReplaced (text, numBytes);

    // The encoding given here overrides any declaration in the text.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetCharacterDataHandler (parser.get(), TreeBuilder::characterData);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDoctype);
    XML_SetEntityDeclHandler (parser.get(), TreeBuilder::entityDeclaration);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Either the whole text parses, or the builder stopped the parser: at the end of the
    // document element (accepted) or at something refused.
    XML_Parse (parser.get(), prepared.data(), (int) prepared.size(), XML_TRUE);

    if (builder.refused || ! builder.finished)
        return {};

    return std::move (builder.root);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    return parseUntrustedXml (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String toSingleLineText (const juce::XmlElement& element)
{
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();

    // Text, and an element with nothing inside, never reach the framework's faulty step.
    if (element.isTextElement() || element.getFirstChildElement() == nullptr)
        return element.toString (format);

    juce::XmlElement tag (element.getTagName());

    for (int i = 0; i < element.getNumAttributes(); ++i)
        tag.setAttribute (juce::Identifier (element.getAttributeName (i)), element.getAttributeValue (i));

    auto text = tag.toString (format).dropLastCharacters (2) + ">";

    for (auto* child : element.getChildIterator())
        text += toSingleLineText (*child);

    return text + "</" + element.getTagName() + ">";
}
}
