/*
 * Checks how xmlNestingDepth counts the element levels of a settings document, using a table of
 * small documents and one very large one. A table row pairs a document with its expected depth,
 * and the limit of 100 lies far above those depths, so the rows see the true count.
 */
#include "app/tray/settings/SettingsFileCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace quavermint {
namespace {

struct DepthCase {
    const char* why;
    std::string xml;
    int depth;
};

class XmlDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(XmlDepth, CountsNestingWithoutParsing)
{
    const DepthCase& c = GetParam();
    EXPECT_EQ(xmlNestingDepth(c.xml, 100), c.depth) << c.why;
}

// Writes start tags without end tags, so nested(3) gives "<a><a><a>" and the expected depth equals
// the argument.
std::string nested(int levels)
{
    std::string xml;
    for (int i = 0; i < levels; ++i) {
        xml += "<a>";
    }
    return xml;
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlDepth, testing::Values(
    DepthCase{"a settings file as the application writes it",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"bufferSize\" val=\"512\"/>\n"
              "  <VALUE name=\"hotkeyKey\" val=\"82\"/>\n</PROPERTIES>\n",
              2},
    DepthCase{"empty elements close at once", "<a/><b/><c x=\"1\"/>", 1},
    DepthCase{"an empty document", "", 0},
    DepthCase{"a '>' inside a quoted attribute", "<a v=\"x>y\"><b/></a>", 2},
    DepthCase{"a '/>' inside a quoted attribute does not end the element", "<a v='/>'><b></b></a>", 2},
    DepthCase{"comments and CDATA hold no elements", "<a><!-- <b><c><d> --><![CDATA[<e><f>]]></a>", 1},
    DepthCase{"a doctype is no element", "<!DOCTYPE x><a><b/></a>", 2},
    DepthCase{"closed siblings", "<a><b></b><c></c></a>", 2},
    DepthCase{"unclosed elements keep nesting", nested(20), 20},
    DepthCase{"stray end tags never go below zero", "</a></a><b><c>", 2}));

TEST(XmlDepth, StopsCountingOncePastTheLimit)
{
    // The count stops at one past the limit, so a caller can tell a document that is too deep from
    // one exactly at the limit.
    EXPECT_EQ(xmlNestingDepth(nested(300000), kMaxSettingsXmlDepth), kMaxSettingsXmlDepth + 1);
}

} // namespace
} // namespace quavermint
