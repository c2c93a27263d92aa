/*
 * Feeds argument lists to parseRecordTestOption() and compares the seconds and the file it reads
 * from --record-test. Each row of the table at the end becomes a test of its own through the
 * parameterised fixture.
 */
#include "app/tray/shell/RecordTestOption.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

struct OptionCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    juce::StringArray arguments;
    bool present;
    int seconds;
    juce::String file;
};

class RecordTestOptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(RecordTestOptionTest, ReadsSecondsAndFile)
{
    const auto& c = GetParam();
    // The first folder is where the default file goes, the second is the base for a relative path:
    // "takes/x.wav" becomes "/work/here/takes/x.wav".
    const auto option = parseRecordTestOption(c.arguments, juce::File("/home/u/Documents"), juce::File("/work/here"));
    ASSERT_EQ(option.has_value(), c.present);
    // An absent option has no value to dereference, so the seconds and file of such a row are
    // never looked at.
    if (!c.present) {
        return;
    }
    EXPECT_EQ(option->seconds, c.seconds);
    EXPECT_EQ(option->file.getFullPathName(), c.file);
}

const juce::String kDefaultFile = "/home/u/Documents/qm-record-test.wav";

// Without a value the length is 3 seconds, and 0 or -4 is raised to 1. Only the first comma
// separates, so "2,/tmp/a,b/x.wav" gives 2 and "/tmp/a,b/x.wav". Quotes may enclose the seconds,
// the path or the whole value.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordTestOptionTest,
    testing::Values(
        OptionCase{"absent", {"--verbose"}, false, 0, {}},
        OptionCase{"alone", {"--record-test"}, true, 3, kDefaultFile},
        OptionCase{"any_case", {"--RECORD-TEST=4"}, true, 4, kDefaultFile},
        OptionCase{"seconds_and_path", {"--record-test=5,/tmp/out/x.wav"}, true, 5, "/tmp/out/x.wav"},
        OptionCase{"zero_is_one", {"--record-test=0"}, true, 1, kDefaultFile},
        OptionCase{"negative_is_one", {"--record-test=-4"}, true, 1, kDefaultFile},
        OptionCase{"one_stays_one", {"--record-test=1"}, true, 1, kDefaultFile},
        OptionCase{"quoted_seconds", {"--record-test=\"7\""}, true, 7, kDefaultFile},
        OptionCase{"number_after_a_blank_is_not_read", {"--record-test", "5"}, true, 3, kDefaultFile},
        OptionCase{"path_with_blanks", {"--record-test=2,/tmp/my takes/x.wav"}, true, 2, "/tmp/my takes/x.wav"},
        OptionCase{"quoted_path", {"--record-test=2,\"/tmp/my takes/x.wav\""}, true, 2, "/tmp/my takes/x.wav"},
        OptionCase{"whole_value_quoted", {"--record-test=\"2,/tmp/my takes/x.wav\""}, true, 2, "/tmp/my takes/x.wav"},
        OptionCase{"path_with_comma", {"--record-test=2,/tmp/a,b/x.wav"}, true, 2, "/tmp/a,b/x.wav"},
        OptionCase{"relative_path", {"--record-test=2,takes/x.wav"}, true, 2, "/work/here/takes/x.wav"},
        OptionCase{"empty_path_keeps_default", {"--record-test=6,"}, true, 6, kDefaultFile},
        OptionCase{"among_other_arguments", {"-x", "--record-test=2,/t/x.wav", "-y"}, true, 2, "/t/x.wav"}),
    [](const testing::TestParamInfo<OptionCase>& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace quavermint
