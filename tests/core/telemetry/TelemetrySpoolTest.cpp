/*
 * Exercises a queue of JSON events kept in a file, one line per event: the time in milliseconds, a
 * tab, the JSON and a newline. Events are appended at the back and claimed from the front;
 * settling a claim then either drops the batch or puts it back. The tests hold the queue to its
 * age and size limits, compare its byte count with the real file, and open the same file from
 * several spools to show that sharers see each other's changes.
 */
#include "core/telemetry/TelemetrySpool.h"
#include "core/telemetry/TelemetryText.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quavermint::telemetry {
namespace {

namespace fs = std::filesystem;

// 2 * 1024 * 1024 bytes.
constexpr size_t kTwoMiB = 2097152;
// In seconds: 30 * 86400. Event times are in milliseconds, so tests that compare the two multiply
// by 1000.
constexpr long long kThirtyDays = 2592000;

// Binary mode keeps every byte, because the length of the result is compared with sizeBytes. A
// file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds an event of predictable length: event(1) is 16 characters, and each byte of padding adds
// one more.
std::string event(int n, size_t padding = 0) {
    return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(padding, 'p') + "\"}";
}

// Works out the file size independently of the spool: the digits of the time, a tab, the JSON and
// a newline. A 13-digit time with event(1) makes 13 + 1 + 16 + 1 = 31 bytes.
size_t expectedBytes(const std::vector<std::pair<long long, std::string>>& entries) {
    size_t bytes = 0;
    for (const auto& [ms, json] : entries) {
        bytes += std::to_string(ms).size() + 1 + json.size() + 1;
    }
    return bytes;
}

struct LoadCase {
    const char* why;
    std::string line; // "NOW" stands for a current time
    bool kept;
};

class SpoolLoad : public testing::TestWithParam<LoadCase> {};

// Puts the line under test between two good ones, so that a bad line is seen to cost only itself
// and loading goes on after it.
TEST_P(SpoolLoad, KeepsOnlyWellFormedLines) {
    const LoadCase& c = GetParam();
    test::TempDir dir("qm-spool-load");
    const fs::path file = dir / "funnel-daemon.ndjson";
    std::string line = c.line;
    // Only the three letters are replaced, so blanks before them or characters after them stay
    // part of the line.
    if (const auto at = line.find("NOW"); at != std::string::npos) {
        line.replace(at, 3, std::to_string(nowEpochMs()));
    }
    const std::string good = std::to_string(nowEpochMs()) + "\t{\"good\":1}\n";
    writeFile(file, good + line + "\n" + good);

    TelemetrySpool spool(file, kTwoMiB, kThirtyDays);
    EXPECT_EQ(spool.count(), c.kept ? 3u : 2u) << c.why;
    spool.claim(1);
    spool.settleClaim(false); // two rewrites: they carry over only what was kept
    EXPECT_EQ(readFile(file).size(), spool.sizeBytes()) << c.why;
}

// Twenty nines are about 10^20, beyond the largest signed 64-bit number of about 9.2 * 10^18, so
// that time cannot be held. The line with a second tab is kept although a raw tab inside a string
// is not strict JSON: loading does not fully parse the object. A carriage return at the end is
// enough to reject a line.
INSTANTIATE_TEST_SUITE_P(Cases, SpoolLoad, testing::Values(
    LoadCase{"a good line", "NOW\t{\"a\":1}", true},
    LoadCase{"no tab", "NOW {\"a\":1}", false},
    LoadCase{"tab first", "\t{\"a\":1}", false},
    LoadCase{"time not a number", "abc\t{\"a\":1}", false},
    LoadCase{"leading blanks before the time are allowed", "  NOW\t{\"a\":1}", true},
    LoadCase{"characters after the time are ignored", "NOWxyz\t{\"a\":1}", true},
    LoadCase{"time out of range", "99999999999999999999\t{\"a\":1}", false},
    LoadCase{"empty JSON", "NOW\t", false},
    LoadCase{"JSON not an object", "NOW\t[1]", false},
    LoadCase{"carriage return at the end", "NOW\t{\"a\":1}\r", false},
    LoadCase{"only the first tab splits", "NOW\t{\"a\":\"x\ty\"}", true},
    LoadCase{"empty line", "", false}), test::caseName<LoadCase>);

TEST(TelemetrySpool, MissingFileStartsEmptyAndCreatesTheFolder) {
    test::TempDir dir("qm-spool-new");
    // Two folder levels are missing. The constructor creates them, before anything is appended.
    const fs::path file = dir / "a" / "b" / "funnel-plugin.ndjson";
    TelemetrySpool spool(file, kTwoMiB, kThirtyDays);
    EXPECT_EQ(spool.count(), 0u);
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_TRUE(spool.append(nowEpochMs(), event(1)));
    EXPECT_EQ(spool.count(), 1u);
}

TEST(TelemetrySpool, AppendPeekClaimSettleAndReload) {
    test::TempDir dir("qm-spool-ops");
    const fs::path file = dir / "funnel-tray-app.ndjson";
    const long long t = nowEpochMs();
    {
        // This spool goes out of scope at the end of the block, so the one opened afterwards can
        // know the events only from the file.
        TelemetrySpool spool(file, kTwoMiB, kThirtyDays);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(spool.append(t + i, event(i)));
        }
        EXPECT_EQ(spool.peek(2), (std::vector<std::string>{event(0), event(1)}));
        EXPECT_EQ(spool.peek(50).size(), 5u);
        EXPECT_EQ(spool.count(), 5u) << "peek leaves the queue alone";
        EXPECT_EQ(spool.claim(2), (std::vector<std::string>{event(0), event(1)}));
        EXPECT_EQ(spool.count(), 3u) << "claimed events are out of the queue";
        // True means the batch was taken and is dropped for good; false, used below, returns it to
        // the queue.
        spool.settleClaim(true);
        EXPECT_EQ(spool.peek(1), std::vector<std::string>{event(2)});
        // Asking for more than there is gives what is left and is not an error.
        EXPECT_EQ(spool.claim(99).size(), 3u);
        spool.settleClaim(false);
        EXPECT_EQ(spool.peek(1), std::vector<std::string>{event(2)}) << "a claim not taken goes back to the front";
        EXPECT_EQ(spool.claim(99).size(), 3u);
        spool.settleClaim(true);
        EXPECT_EQ(spool.count(), 0u);
        ASSERT_TRUE(spool.append(t + 10, event(10)));
        ASSERT_TRUE(spool.append(t + 11, event(11)));
    }
    TelemetrySpool next(file, kTwoMiB, kThirtyDays);
    EXPECT_EQ(next.peek(10), (std::vector<std::string>{event(10), event(11)})) << "the next run finds what is left";
    next.clear();
    EXPECT_EQ(next.count(), 0u);
    EXPECT_EQ(next.sizeBytes(), 0u);
    EXPECT_EQ(readFile(file), "");
}

TEST(TelemetrySpool, AgeLimitIsThirtyDaysToTheMillisecond) {
    test::TempDir dir("qm-spool-age");
    const long long t = nowEpochMs();
    const long long limitMs = kThirtyDays * 1000;
    {
        TelemetrySpool spool(dir / "a.ndjson", kTwoMiB, kThirtyDays);
        spool.append(t - limitMs, event(1));     // exactly 30 days before the next event: kept
        spool.append(t - limitMs - 1, event(2)); // older, but behind a younger one: the age pass stops
        spool.append(t, event(3));
        EXPECT_EQ(spool.count(), 3u);
        // The cutoff moves to t + 1 - limitMs, which event 1 misses by a millisecond. Once it is
        // gone, event 2 stands at the front and is too old as well, so both leave in one append.
        spool.append(t + 1, event(4)); // now the front is one millisecond too old
        EXPECT_EQ(spool.peek(10), (std::vector<std::string>{event(3), event(4)}));
    }
    // On load the wall clock decides.
    const fs::path file = dir / "b.ndjson";
    // One minute on either side of the limit leaves room for the time that passes between reading
    // t and loading the file.
    writeFile(file, std::to_string(t - limitMs - 60000) + "\t" + event(1) + "\n" +
                        std::to_string(t - limitMs + 60000) + "\t" + event(2) + "\n");
    TelemetrySpool loaded(file, kTwoMiB, kThirtyDays);
    EXPECT_EQ(loaded.peek(10), std::vector<std::string>{event(2)});
    EXPECT_EQ(readFile(file), std::to_string(t - limitMs + 60000) + "\t" + event(2) + "\n")
        << "what the load trimmed is gone from the file too";
}

TEST(TelemetrySpool, SizeLimitDropsTheOldestAndKeepsTheByteCountExact) {
    test::TempDir dir("qm-spool-size");
    const fs::path file = dir / "funnel-daemon.ndjson";
    constexpr size_t kLimit = 64 * 1024; // the rule is the same at any limit; a small one keeps the test quick
    TelemetrySpool spool(file, kLimit, kThirtyDays);
    const long long t = nowEpochMs();
    std::vector<std::pair<long long, std::string>> appended;
    int n = 0;
    // Fills the queue without reaching the limit. With 13-digit times a line takes 1031 bytes for
    // a one-digit n and 1032 for two digits, so the loop stops at 63 events and 65006 bytes,
    // leaving 530 bytes free.
    while (spool.sizeBytes() + 1100 <= kLimit) {
        appended.emplace_back(t + n, event(n, 1000));
        ASSERT_TRUE(spool.append(t + n, event(n, 1000)));
        ++n;
    }
    EXPECT_EQ(spool.sizeBytes(), expectedBytes(appended));
    EXPECT_EQ(readFile(file).size(), spool.sizeBytes());

    // The free space is smaller than one line, so the first of these appends already has to drop
    // old events and rewrite the file.
    for (int extra = 0; extra < 3; ++extra, ++n) {
        appended.emplace_back(t + n, event(n, 1000));
        ASSERT_TRUE(spool.append(t + n, event(n, 1000))) << "an append that rewrites reports the rewrite";
    }
    EXPECT_LE(spool.sizeBytes(), kLimit);
    // How many events survive is taken from the spool. The test then requires them to be exactly
    // the last ones appended, with no gap.
    const size_t kept = spool.count();
    const std::vector<std::pair<long long, std::string>> tail(appended.end() - static_cast<long>(kept), appended.end());
    EXPECT_EQ(spool.peek(1).front(), tail.front().second) << "the oldest went first";
    EXPECT_EQ(spool.sizeBytes(), expectedBytes(tail));
    EXPECT_EQ(readFile(file).size(), spool.sizeBytes()) << "the file is what the queue says";
}

TEST(TelemetrySpool, ByteCountMatchesTheFileAcrossOperations) {
    test::TempDir dir("qm-spool-bytes");
    const fs::path file = dir / "s.ndjson";
    const long long t = nowEpochMs();
    // The leading blank and the "junk" after the time are accepted but not kept, so this file is 5
    // bytes longer than the size the spool must report.
    writeFile(file, " " + std::to_string(t) + "\t{\"loaded\":1}\n" + std::to_string(t) + "junk\t{\"loaded\":2}\n");
    TelemetrySpool spool(file, 4096, kThirtyDays);
    EXPECT_EQ(spool.sizeBytes(), expectedBytes({{t, "{\"loaded\":1}"}, {t, "{\"loaded\":2}"}}))
        << "counted as the lines will be written back";
    // The padding alone adds up to 7 * 780 = 5460 bytes, more than the limit of 4096, so trimming
    // must happen on the way. At every ninth step a claim is mixed in.
    for (int i = 0; i < 40; ++i) {
        spool.append(t + i, event(i, static_cast<size_t>(i * 7)));
        if (i % 9 == 0) {
            spool.claim(1);
            spool.settleClaim(true);
        }
        ASSERT_LE(spool.sizeBytes(), 4096u);
    }
    // Claiming and returning an event makes the spool write the file anew, so the last comparison
    // also covers the returned line.
    spool.claim(1);
    spool.settleClaim(false);
    EXPECT_EQ(readFile(file).size(), spool.sizeBytes());
}

TEST(TelemetrySpool, AppendReportsAFileItCouldNotWrite) {
    test::TempDir dir("qm-spool-fail");
    const fs::path taken = dir / "taken"; // a folder where the spool file should be: nothing can be written
    fs::create_directory(taken);
    const long long t = nowEpochMs();
    {
        TelemetrySpool spool(taken, kTwoMiB, kThirtyDays);
        EXPECT_FALSE(spool.append(t, event(1))) << "a plain append that could not write";
        // An event that did not reach the file must not be counted in memory either.
        EXPECT_EQ(spool.count(), 0u) << "the file is the queue, shared with other processes";
    }
    // The line would take 131 bytes against a limit of 40, which sends the append down the
    // rewriting path instead of the plain one.
    TelemetrySpool small(taken, 40, kThirtyDays);
    EXPECT_FALSE(small.append(t, event(1, 100))) << "over the limit: the rewrite failed, so did the append";
    EXPECT_TRUE(fs::is_empty(taken)) << "no temporary file is left behind";
}

TEST(TelemetrySpool, RewriteLeavesNoTemporaryFiles) {
    test::TempDir dir("qm-spool-tmp");
    const fs::path file = dir / "s.ndjson";
    // Each line takes 71 bytes: two fit into 200, a third would make 213. From the third append
    // on, the file is therefore rewritten.
    TelemetrySpool spool(file, 200, kThirtyDays);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(spool.append(nowEpochMs() + i, event(i, 40)));
    }
    // Both outcomes of a claim are run, since each of them could leave a claim file behind.
    spool.claim(1);
    spool.settleClaim(false);
    spool.claim(1);
    spool.settleClaim(true);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        files.push_back(entry.path());
    }
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{file, file.string() + ".lock"})) << "the spool and its lock file only";
}

// Two spool objects stand for two processes sharing the file (the lock is per open file, so it
// separates them as it separates processes): neither's rewrite drops the other's appends, and a
// batch one of them claimed is not handed to the other.
TEST(TelemetrySpool, SharersNeitherLoseNorDoubleEachOthersEvents) {
    test::TempDir dir("qm-spool-shared");
    const fs::path file = dir / "funnel-plugin.ndjson";
    const long long t = nowEpochMs();
    // Both spools are opened while the file is still empty. When the second one later counts 3, it
    // must have looked at the file again rather than at what it loaded.
    TelemetrySpool first(file, kTwoMiB, kThirtyDays);
    TelemetrySpool second(file, kTwoMiB, kThirtyDays);
    ASSERT_TRUE(first.append(t, event(0)));
    ASSERT_TRUE(second.append(t + 1, event(1)));
    ASSERT_TRUE(first.append(t + 2, event(2)));
    EXPECT_EQ(second.count(), 3u);

    EXPECT_EQ(first.claim(2), (std::vector<std::string>{event(0), event(1)}));
    ASSERT_TRUE(second.append(t + 3, event(3)));
    EXPECT_EQ(second.claim(10), (std::vector<std::string>{event(2), event(3)})) << "only what nobody claimed";
    // The first batch is dropped and the second returned, so the first spool must now find events
    // it did not put back itself.
    first.settleClaim(true);
    second.settleClaim(false);
    EXPECT_EQ(first.peek(10), (std::vector<std::string>{event(2), event(3)}));
}

// A process that dies while it uploads leaves its claim locked by nobody: the next claim takes those
// events back, oldest first.
TEST(TelemetrySpool, AClaimWhoseOwnerIsGoneComesBack) {
    test::TempDir dir("qm-spool-abandoned");
    const fs::path file = dir / "funnel-plugin.ndjson";
    const long long t = nowEpochMs();
    // The queue holds only the youngest event, while the abandoned claim file beside it holds the
    // two older ones. Merged in the right order, they come out as 0, 1, 2.
    writeFile(file, std::to_string(t + 2) + "\t" + event(2) + "\n");
    writeFile(file.string() + ".claim.AbCd12", std::to_string(t) + "\t" + event(0) + "\n" + std::to_string(t + 1) +
                                                   "\t" + event(1) + "\n");
    TelemetrySpool spool(file, kTwoMiB, kThirtyDays);
    EXPECT_EQ(spool.claim(10), (std::vector<std::string>{event(0), event(1), event(2)}));
    spool.settleClaim(true);
    EXPECT_EQ(spool.count(), 0u);
    EXPECT_FALSE(fs::exists(file.string() + ".claim.AbCd12"));
}

} // namespace
} // namespace quavermint::telemetry
