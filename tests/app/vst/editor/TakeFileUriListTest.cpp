/*
 * Checks how file paths become the text of a URI list, as handed over in a drag of files.
 * fileUrlOf turns one path into a file URL by percent-encoding its bytes, and uriListOf joins such
 * URLs into lines.
 */
#include "app/vst/editor/TakeFileUriList.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

struct UrlCase {
    const char* why;
    const char* path;
    const char* url;
};

class FileUrlOf : public testing::TestWithParam<UrlCase> {};

TEST_P(FileUrlOf, PercentEncodesEverythingButUnreservedBytesAndSlashes) {
    EXPECT_EQ(fileUrlOf(GetParam().path), GetParam().url) << GetParam().why;
}

// Encoding works on bytes, not characters: ü is C3 BC in UTF-8 and becomes %C3%BC, with upper-case
// hex digits. The path literals are plain char strings, so this source must be compiled as UTF-8.
INSTANTIATE_TEST_SUITE_P(Paths, FileUrlOf, testing::Values(
    UrlCase{"a plain take", "/home/ann/Recordings/take-20261216-150000.wav",
            "file:///home/ann/Recordings/take-20261216-150000.wav"},
    UrlCase{"blanks", "/home/ann/My Takes/Take 1.wav", "file:///home/ann/My%20Takes/Take%201.wav"},
    UrlCase{"non-ASCII letters as UTF-8 bytes", "/tmp/Grüße.wav", "file:///tmp/Gr%C3%BC%C3%9Fe.wav"},
    UrlCase{"a dash that is not ASCII", "/tmp/a – b.wav", "file:///tmp/a%20%E2%80%93%20b.wav"},
    UrlCase{"characters a URL gives a meaning", "/tmp/#1 ?&%+;.wav", "file:///tmp/%231%20%3F%26%25%2B%3B.wav"},
    UrlCase{"a line break cannot end the entry early", "/tmp/a\r\nb.wav", "file:///tmp/a%0D%0Ab.wav"},
    UrlCase{"unreserved marks stay", "/tmp/a-b_c.d~e.wav", "file:///tmp/a-b_c.d~e.wav"}));

// The last line gets its line end too, so the line ends terminate entries rather than separate
// them.
TEST(UriListOf, EndsEveryLineWithCarriageReturnAndLineFeed) {
    EXPECT_EQ(uriListOf({"/a b.wav", "/c.wav"}), "file:///a%20b.wav\r\nfile:///c.wav\r\n");
    EXPECT_EQ(uriListOf({}), "");
}

} // namespace
} // namespace quavermint
