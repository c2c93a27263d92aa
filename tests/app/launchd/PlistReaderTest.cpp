// Reading agent property lists: the subset the agents use, what launchd's files may also hold
// (comments, entities, other keys), and faults that must be errors rather than guesses.
#include "app/launchd/AgentDefinition.h"
#include "app/launchd/PlistReader.h"
#include "app/tray/agents/LaunchAgentBodies.h"

#include <gtest/gtest.h>

namespace quavermint::launchd {
namespace {

// Feeds property-list text through parsePlist and agentFromPlist and checks both what comes out
// and what is refused. This helper wraps a dict body in the XML header, DOCTYPE and plist element,
// so a case can supply only the keys it is about. The refusal tests are tables of rows, each
// naming its reason for the failure message; the first table expects PlistError from the parser
// and the second AgentDefinitionError from the step after it. One test reads the bodies that the
// tray code generates, tying that writer to this reader.
std::string plist(const std::string& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + dictBody + "</dict>\n</plist>\n";
}

TEST(PlistReader, ReadsEveryElementOfTheSubset) {
    const PlistValue root = parsePlist(plist(
        "<!-- a comment -->\n"
        "\t<key>Text</key>\n\t<string>a &amp; b &lt;c&gt; &#233;&#x263A;</string>\n"
        "\t<key>Empty</key>\n\t<string/>\n"
        "\t<key>Yes</key>\n\t<true/>\n"
        "\t<key>No</key>\n\t<false />\n"
        "\t<key>Number</key>\n\t<integer>-42</integer>\n"
        "\t<key>List</key>\n\t<array>\n\t\t<string>x</string>\n\t\t<integer>7</integer>\n\t\t<array/>\n\t</array>\n"
        "\t<key>Nested</key>\n\t<dict>\n\t\t<key>k</key>\n\t\t<true/>\n\t</dict>\n"));

    ASSERT_NE(root.asDict(), nullptr);
    // Only top-level keys count: the comment adds no entry, and "k" belongs to the dict under
    // "Nested".
    EXPECT_EQ(root.asDict()->size(), 7u);
    // Character references come out as UTF-8: decimal 233 is U+00E9, bytes C3 A9, and hexadecimal
    // 263A is U+263A, bytes E2 98 BA.
    EXPECT_EQ(*root.find("Text")->asString(), "a & b <c> \xC3\xA9\xE2\x98\xBA");
    EXPECT_EQ(*root.find("Empty")->asString(), "");
    EXPECT_TRUE(*root.find("Yes")->asBool());
    // The star matters here: without it the check would ask whether a boolean is present, not
    // whether it is false.
    EXPECT_FALSE(*root.find("No")->asBool());
    EXPECT_EQ(*root.find("Number")->asInteger(), -42);
    // The empty array is an element like the others, so the list holds a string, an integer and an
    // array.
    ASSERT_EQ(root.find("List")->asArray()->size(), 3u);
    EXPECT_EQ(*root.find("List")->asArray()->at(1).asInteger(), 7);
    EXPECT_TRUE(*root.find("Nested")->find("k")->asBool());
    EXPECT_EQ(root.find("Missing"), nullptr);
    EXPECT_EQ(root.asDict()->front().key, "Text") << "entries keep the file's order";
}

// A count of zero or less gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Here text is the entire document, so a row can also break what lies outside the dict; rows that
// need the usual envelope call plist() themselves.
struct BadPlist {
    const char* why;
    std::string text;
};
class PlistReaderRefuses : public testing::TestWithParam<BadPlist> {};

TEST_P(PlistReaderRefuses, WithAnError) {
    // Another exception type fails the case just as no exception does, so parser faults have to
    // surface as PlistError.
    EXPECT_THROW(parsePlist(GetParam().text), PlistError) << GetParam().why;
}

// Several rows guard against a quiet guess. A key given as true and then false is refused instead
// of letting one of them win, "12ab" is not read as 12, and the twenty-digit integer is above 2^64
// (about 1.8e19), so it must not wrap or be clamped. A new fault needs just one more row.
INSTANTIATE_TEST_SUITE_P(Cases, PlistReaderRefuses, testing::Values(
    BadPlist{"empty", ""},
    BadPlist{"no plist element", "<dict></dict>"},
    BadPlist{"unterminated", plist("<key>A</key><string>x").substr(0, 120)},
    BadPlist{"mismatched close", "<plist><dict><key>A</key><string>x</integer></dict></plist>"},
    BadPlist{"value without key", plist("<string>x</string>")},
    BadPlist{"key without value", plist("<key>A</key>")},
    BadPlist{"duplicate key", plist("<key>A</key><true/><key>A</key><false/>")},
    BadPlist{"element outside the subset", plist("<key>A</key><real>1.5</real>")},
    BadPlist{"data element", plist("<key>A</key><data>AAAA</data>")},
    BadPlist{"integer with letters", plist("<key>A</key><integer>12ab</integer>")},
    BadPlist{"integer out of range", plist("<key>A</key><integer>99999999999999999999</integer>")},
    BadPlist{"unknown entity", plist("<key>A</key><string>&nbsp;</string>")},
    BadPlist{"entity without end", plist("<key>A</key><string>&amp</string>")},
    BadPlist{"NUL character reference", plist("<key>A</key><string>&#0;</string>")},
    BadPlist{"surrogate reference", plist("<key>A</key><string>&#xD800;</string>")},
    BadPlist{"DOCTYPE with an internal subset",
             "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><dict/></plist>"},
    BadPlist{"CDATA section", plist("<key>A</key><string><![CDATA[x]]></string>")},
    BadPlist{"text after the document", plist("") + "<dict/>"},
    BadPlist{"two values", "<plist><dict/><dict/></plist>"},
    BadPlist{"nesting too deep", "<plist>" + repeated("<array>", 100) + "</plist>"}));

TEST(AgentDefinition, ReadsTheAgentsTheApplicationWrites) {
    // The first path is the program of the service agent, and the third is the folder its two log
    // files are placed in.
    const launch_agent::AgentPrograms programs{"/usr/local/bin/QuavermintDaemon", "/usr/local/bin/Quavermint",
                                               "/tmp/Quavermint/Logs"};

    // The flag passed to serviceAgentBody switches both start keys together: false gives an agent
    // that runs at load and is kept alive, true gives one with neither.
    const AgentDefinition always = agentFromPlist(parsePlist(launch_agent::serviceAgentBody(programs, false)));
    EXPECT_EQ(always.label, "com.quavermint.daemon");
    EXPECT_EQ(always.program, "/usr/local/bin/QuavermintDaemon");
    // The vector includes the program itself as its first entry, as argv does.
    EXPECT_EQ(always.arguments, std::vector<std::string>{"/usr/local/bin/QuavermintDaemon"});
    EXPECT_TRUE(always.runAtLoad);
    EXPECT_TRUE(always.keepAlive);
    EXPECT_EQ(always.throttle, std::chrono::seconds(5));
    EXPECT_EQ(always.standardOutPath, "/tmp/Quavermint/Logs/daemon_stdout.log");
    EXPECT_EQ(always.standardErrorPath, "/tmp/Quavermint/Logs/daemon_stderr.log");
    // The argument tells whether the session is graphical; the daemon has to load without one,
    // unlike the app further down.
    EXPECT_TRUE(always.loadsInSession(false));

    const AgentDefinition onDemand = agentFromPlist(parsePlist(launch_agent::serviceAgentBody(programs, true)));
    EXPECT_FALSE(onDemand.runAtLoad);
    EXPECT_FALSE(onDemand.keepAlive);

    const AgentDefinition app = agentFromPlist(parsePlist(launch_agent::appAgentBody(programs, false)));
    EXPECT_EQ(app.label, "com.quavermint.app");
    EXPECT_TRUE(app.runAtLoad);
    EXPECT_FALSE(app.keepAlive);
    EXPECT_TRUE(app.loadsInSession(true));
    EXPECT_FALSE(app.loadsInSession(false)) << "\"Aqua\" agents need a graphical session";
}

// An explicit Program decides what is executed, so the first argument may be a bare name such as
// "name"; without Program that entry must be an absolute path. "a b" stays one argument because
// nothing splits it at the blank.
TEST(AgentDefinition, ProgramKeyRunsWithTheArgumentVector) {
    const AgentDefinition agent = agentFromPlist(parsePlist(plist(
        "<key>Label</key><string>x</string><key>Program</key><string>/bin/prog</string>"
        "<key>ProgramArguments</key><array><string>name</string><string>a b</string></array>")));
    EXPECT_EQ(agent.program, "/bin/prog");
    EXPECT_EQ(agent.arguments, (std::vector<std::string>{"name", "a b"}));
}

// Unlike BadPlist, a row holds only the dict's contents, and the test adds the envelope.
struct BadAgent {
    const char* why;
    std::string keys;
};
class AgentDefinitionRefuses : public testing::TestWithParam<BadAgent> {};

TEST_P(AgentDefinitionRefuses, WithAnError) {
    // The keys must be well-formed for parsePlist, so that the refusal comes from agentFromPlist.
    EXPECT_THROW(agentFromPlist(parsePlist(plist(GetParam().keys))), AgentDefinitionError) << GetParam().why;
}

// A valid absolute program, shared so that a row using it fails for its own fault and not for want
// of something to run.
const std::string kProgram = "<key>ProgramArguments</key><array><string>/bin/x</string></array>";

// Values of the wrong kind are errors, not approximations: a KeepAlive dict is not taken as plain
// true, and the text "yes" is not taken as a boolean. Rows about other keys carry a valid label
// and program, which keeps the fault in each of them single.
INSTANTIATE_TEST_SUITE_P(Cases, AgentDefinitionRefuses, testing::Values(
    BadAgent{"no label", kProgram},
    BadAgent{"label with a slash", "<key>Label</key><string>a/b</string>" + kProgram},
    BadAgent{"label with a blank", "<key>Label</key><string>a b</string>" + kProgram},
    BadAgent{"no program", "<key>Label</key><string>x</string>"},
    BadAgent{"relative program, never looked up in PATH",
             "<key>Label</key><string>x</string><key>ProgramArguments</key><array><string>sh</string></array>"},
    BadAgent{"arguments not an array",
             "<key>Label</key><string>x</string><key>ProgramArguments</key><string>/bin/x</string>"},
    BadAgent{"KeepAlive conditions", "<key>Label</key><string>x</string>" + kProgram +
                                         "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"},
    BadAgent{"negative throttle",
             "<key>Label</key><string>x</string>" + kProgram + "<key>ThrottleInterval</key><integer>-1</integer>"},
    BadAgent{"RunAtLoad as text",
             "<key>Label</key><string>x</string>" + kProgram + "<key>RunAtLoad</key><string>yes</string>"}));

} // namespace
} // namespace quavermint::launchd
