/*
 * Checks the function that measures how deeply elements nest in an XML text without running a
 * parser. It answers with a depth, or with nothing when the text is too deep or contains markup it
 * will not judge. The table runs with a limit of 32, and the last test moves the limit.
 */
#include "core/util/XmlNesting.h"
#include "support/NestedXml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quavermint::util {
namespace {

using quavermint::test::nestedElements;

struct DepthCase {
    const char* why;
    std::string text;
    // Zero and nullopt differ: zero means the text was read and holds no elements, nullopt means
    // it was refused.
    std::optional<std::size_t> depth; // nullopt: not read
};

class XmlDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(XmlDepth, IsFoundWithoutAParserOrRefused) {
    const DepthCase& c = GetParam();
    EXPECT_EQ(plainXmlDepth(c.text, 32), c.depth) << c.why;
}

// Siblings do not add up, so three self-closed elements give 1. The zero-byte case passes its
// length of 17 (7 + 1 + 9), since a plain literal would end at the zero and the tags after it
// would never reach the function. Literals such as "\xBC" "b>" are split because a hex escape
// takes in all hex digits that follow, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlDepth,
    testing::Values(
        DepthCase{"the plug-in's own state",
                  R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS outputEnabled="1" captureMode="1">)"
                  R"(<PARAM id="gain" value="-6.5"/><PARAM id="mono" value="0.0"/></PARAMETERS>)",
                  2},
        DepthCase{"no elements", "just text", 0},
        DepthCase{"empty", "", 0},
        DepthCase{"self-closed elements do not nest", "<a/><a /><a x='1'/>", 1},
        DepthCase{"32 levels", nestedElements(32), 32},
        DepthCase{"33 levels are too deep", nestedElements(33), std::nullopt},
        DepthCase{"100,000 levels are too deep", nestedElements(100000), std::nullopt},
        DepthCase{"a gap after the bracket still opens an element", "< a>< b></b></a>", 2},
        DepthCase{"markup inside quotes is text", R"(<a x="<b><b><b>" y='/>'><c/></a>)", 2},
        DepthCase{"markup in comments, CDATA and the leading instruction is not",
                  "<?xml version=\"1.0\"?><?p <b>?><a><!-- <b><b> --><![CDATA[<b><b>]]></a>", 1},
        DepthCase{"an instruction inside an element (then text sends JUCE's parser round for ever)", "<a><?p?>x</a>",
                  std::nullopt},
        DepthCase{"the five entities and character references", "<a x=\"&amp;&lt;&gt;&quot;&apos;&#60;&#x3C;\">&#1234;</a>", 1},
        DepthCase{"UTF-8 in text and values", "<a x=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\">\xC3\xA9</a>", 1},
        DepthCase{"the parser stops at a zero byte", std::string("<a></a>\0<b><b><b>", 17), 1},
        DepthCase{"a DOCTYPE (entities could hide markup)", "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</a>", std::nullopt},
        DepthCase{"a named entity without a DTD", "<a>&e;</a>", std::nullopt},
        DepthCase{"an entity without its semicolon", "<a>&amp</a>", std::nullopt},
        DepthCase{"a character reference of nine digits", "<a>&#123456789;</a>", std::nullopt},
        DepthCase{"an unquoted attribute", "<a x=1></a>", std::nullopt},
        DepthCase{"an attribute without a value", "<a x></a>", std::nullopt},
        DepthCase{"a stray quote in a tag", "<a \"><b><b></b></b>", std::nullopt},
        DepthCase{"a bracket in a tag", "<a <b>></a>", std::nullopt},
        DepthCase{"a name outside ASCII", "<\xC3\xA9></\xC3\xA9>", std::nullopt},
        DepthCase{"a stray continuation byte (JUCE reads 0xBC as '<')", "<a>\xBC"
                                                                       "b></a>",
                  std::nullopt},
        DepthCase{"an overlong '<'", "<a>\xC0\xBC"
                                     "b></a>",
                  std::nullopt},
        DepthCase{"a close tag with nothing open", "</a>", std::nullopt},
        DepthCase{"an unterminated comment", "<a><!-- </a>", std::nullopt},
        DepthCase{"an unterminated tag", "<a x=\"1\"", std::nullopt}));

// The limit itself is allowed: depth 5 passes a limit of 5 and depth 6 does not. With a limit of 0
// a single element is already refused.
TEST(XmlDepth, StopsAtTheLimitItIsGiven) {
    EXPECT_EQ(plainXmlDepth(nestedElements(5), 5), 5u);
    EXPECT_EQ(plainXmlDepth(nestedElements(6), 5), std::nullopt);
    EXPECT_EQ(plainXmlDepth(nestedElements(1), 0), std::nullopt);
}

} // namespace
} // namespace quavermint::util
