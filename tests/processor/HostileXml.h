#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kelvaron::test
{
    /** One XML text of the kinds that took the framework's reader down (over-read, stack
        overflow or hang) when it came from a host's state block or a settings file. */
    struct HostileXml
    {
        const char* what;
        std::string text;
    };

    inline std::string repeated (const std::string& s, int times)
    {
        std::string out;
        out.reserve (s.size() * (std::size_t) times);

        for (int i = 0; i < times; ++i)
            out += s;

        return out;
    }

    /** The inputs, built around the document element `root` and its attribute `attribute`, so
        that each one gets as far into a reader as it can. */
    inline std::vector<HostileXml> hostileXmlAround (const std::string& root, const std::string& attribute)
    {
        const auto open = "<" + root + " " + attribute + "=\"";

        return {
            // A UTF-8 lead byte right before the end makes a decoder step over the terminator.
            { "lead byte before the end of an attribute",  open + "\xc3" },
            { "lead byte before the end of a tag name",     "<" + root + "\xe2" },
            { "four-byte lead byte before the end",         "<" + root + ">\xf0" },
            { "lead byte before the end of white space",    "<" + root + " \xe2\x80" },
            { "lead byte in a child's text",                "<" + root + "><x>\xc3" },
            { "invalid UTF-8 inside the element",           open + "\xff\xfe\x80\"/>" },
            { "overlong encoding",                          open + "\xc0\xaf\"/>" },

            // Plain ASCII that over-reads: an unfinished character reference at the end.
            { "unfinished hexadecimal reference",           "<" + root + ">at&#x" },
            { "unfinished decimal reference",               open + "&#" },
            { "unfinished named entity",                    open + "&am" },
            { "unterminated quoted string",                 open + "abc" },
            { "attribute without a value",                  "<" + root + " " + attribute + "=" },
            { "unterminated comment",                       "<" + root + "><!-- never closed" },
            { "unterminated CDATA section",                 "<" + root + "><![CDATA[ never closed" },
            { "unterminated processing instruction",        "<?xml version=\"1.0\"" },
            { "unterminated document type",                 "<!DOCTYPE " + root + " [" },

            // Entities: a self-referencing one recurses until the stack ends; expanding ones
            // multiply the text.
            { "self-referencing entity",
              "<!DOCTYPE " + root + " [<!ENTITY e \"&e;\">]><" + root + " " + attribute + "=\"&e;\"/>" },
            { "mutually referencing entities",
              "<!DOCTYPE " + root + " [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><" + root + ">&a;</" + root + ">" },
            { "expanding entities",
              "<!DOCTYPE " + root + " [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
              "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
              "<" + root + " " + attribute + "=\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"/>" },
            { "external entity",
              "<!DOCTYPE " + root + " [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><" + root + " " + attribute + "=\"&x;\"/>" },

            // Nesting: 10000 levels overflow the stack of a recursive reader.
            { "10000 nested elements",                      "<" + root + ">" + repeated ("<a>", 10000) },
            { "10000 nested, closed elements",
              "<" + root + ">" + repeated ("<a>", 10000) + repeated ("</a>", 10000) + "</" + root + ">" },
        };
    }
}
