// The capture lease file: its validity at the boundaries, its fields, claims and removal, and the
// owner ids of one process.
#include "app/vst/CaptureLease.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using quavermint::test::TempDir;

// The lease functions take the current time in milliseconds as an argument, so the tests set a
// lease's age by adding to or subtracting from one fixed instant and never wait. The validity
// table writes raw text and reads it through readCaptureLease, while the file test writes through
// writeCaptureLease and compares the raw text. The claim and removal tests each run a sequence on
// one file, where a step depends on the lease the step before left behind, so their order matters.
constexpr std::int64_t kNow = 1'800'000'000'000;

void writeText(const fs::path& file, const std::string& text) {
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so a read that follows sees the whole text.
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The content is raw file text: owner, time, active flag and host name, parted by single spaces.
// When valid is false the other expected fields are 0, false and empty, so a rejected lease must
// not leak parts it had already read.
struct ValidityCase {
    const char* why;
    std::string content;
    bool valid;
    std::uint64_t owner;
    bool active;
    std::string host;
};

class LeaseValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(LeaseValidity, ReadsFreshLeasesOfARealOwnerOnly) {
    const ValidityCase& c = GetParam();
    TempDir folder;
    const fs::path file = captureLeasePath(folder.path());
    writeText(file, c.content);
    const CaptureLease lease = readCaptureLease(file, kNow);
    EXPECT_EQ(lease.valid, c.valid) << c.why;
    EXPECT_EQ(lease.ownerId, c.owner) << c.why;
    EXPECT_EQ(lease.active, c.active) << c.why;
    EXPECT_EQ(lease.hostName, c.host) << c.why;
}

// One millisecond inside the limit: an age of 2999 is fresh and 3000 is stale.
const std::string kFresh = std::to_string(kNow - 2999);

// The limit holds in both directions, so 2999 ms ahead is accepted and 3000 ms ahead is not. In
// the overflow row, kNow minus the stored time would be 9223373835778645881, above the largest
// 64-bit signed value, 9223372036854775807; a plain subtraction is therefore not enough to find
// the age.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeaseValidity,
    testing::Values(
        ValidityCase{"written 2999 ms ago", "7 " + kFresh + " 1 REAPER", true, 7, true, "REAPER"},
        ValidityCase{"written 3000 ms ago", "7 " + std::to_string(kNow - 3000) + " 1 REAPER", false, 0, false, ""},
        ValidityCase{"owner 0 is nobody", "0 " + kFresh + " 1 REAPER", false, 0, false, ""},
        ValidityCase{"a name with spaces", "7 " + kFresh + " 0 Bitwig Studio 5", true, 7, false, "Bitwig Studio 5"},
        ValidityCase{"one leading space of the name is the separator", "7 " + kFresh + " 0  x", true, 7, false, " x"},
        ValidityCase{"ends right after the flag", "7 " + kFresh + " 1", true, 7, true, ""},
        ValidityCase{"a small step into the future", "7 " + std::to_string(kNow + 2999) + " 0 A", true, 7, false, "A"},
        ValidityCase{"far in the future: a clock set back", "7 " + std::to_string(kNow + 3000) + " 0 A", false, 0, false,
                     ""},
        ValidityCase{"a time so early its age overflows", "42 -9223372035778645881 04", false, 0, false, ""},
        ValidityCase{"the latest time there is", "42 9223372036854775807 1 A", false, 0, false, ""},
        ValidityCase{"no time", "7", false, 0, false, ""},
        ValidityCase{"letters for the owner", "seven " + kFresh + " 1 A", false, 0, false, ""},
        ValidityCase{"a negative owner", "-7 " + kFresh + " 1 A", false, 0, false, ""},
        ValidityCase{"empty", "", false, 0, false, ""}));

TEST(CaptureLeaseFile, IsOneLineWithoutALineEndAndSurvivesANameWithSpaces) {
    TempDir folder;
    // Neither "made" nor "here" exists yet, so writing the lease also has to create its parent
    // folders.
    const fs::path file = captureLeasePath(folder.path() / "made" / "here");
    writeCaptureLease(file, 1293944018, "Ableton Live 12", true, kNow);
    EXPECT_EQ(readText(file), "1293944018 " + std::to_string(kNow) + " 1 Ableton Live 12");
    const CaptureLease lease = readCaptureLease(file, kNow + 1);
    EXPECT_TRUE(lease.valid);
    EXPECT_EQ(lease.hostName, "Ableton Live 12");
    EXPECT_EQ(file.filename(), ".vst-capture-lease");
}

TEST(CaptureLeaseClaim, WaitsForAnotherFreshHolderUnlessForced) {
    TempDir folder;
    const fs::path file = captureLeasePath(folder.path());
    EXPECT_TRUE(tryClaimCaptureLease(file, 1, "A", false, false, kNow)) << "no lease: claimed";
    EXPECT_FALSE(tryClaimCaptureLease(file, 2, "B", false, false, kNow + 1000)) << "1's lease is fresh";
    // Owner 1 still holds the lease, so the refused claim did not overwrite it on the way.
    EXPECT_EQ(readCaptureLease(file, kNow + 1000).ownerId, 1u) << "a failed claim writes nothing";
    // The renewal moves the lease's time to kNow + 1500, so at the next step it is just 100 ms old
    // and owner 2 gets it by force alone.
    EXPECT_TRUE(tryClaimCaptureLease(file, 1, "A", true, false, kNow + 1500)) << "the holder renews";
    EXPECT_TRUE(tryClaimCaptureLease(file, 2, "B", false, true, kNow + 1600)) << "use capture here";
    EXPECT_EQ(readCaptureLease(file, kNow + 1600).ownerId, 2u);
    // Owner 2 wrote at kNow + 1600, so the age is exactly 3000 ms, the first value that counts as
    // stale.
    EXPECT_TRUE(tryClaimCaptureLease(file, 1, "A", false, false, kNow + 1600 + 3000)) << "2 went stale";
}

TEST(CaptureLeaseClaim, FailsWhenTheFileCannotBeWritten) {
    TempDir folder;
    // A plain file stands where the lease's folder should be. Creating anything beneath it fails
    // whatever the user's rights are, so the test also works as root.
    writeText(folder / "file", "x");
    EXPECT_FALSE(tryClaimCaptureLease(captureLeasePath(folder / "file"), 1, "A", false, false, kNow));
}

TEST(CaptureLeaseRemoval, DeletesOnlyItsOwnOrAStaleLease) {
    TempDir folder;
    const fs::path file = captureLeasePath(folder.path());
    writeCaptureLease(file, 1, "A", false, kNow);
    removeCaptureLease(file, 2, kNow + 100);
    EXPECT_TRUE(fs::exists(file)) << "another holder's fresh lease stays";
    // The same caller and the same lease as above; only the age has changed, from 100 to 3000 ms.
    removeCaptureLease(file, 2, kNow + 3000);
    EXPECT_FALSE(fs::exists(file)) << "a stale lease goes";
    writeCaptureLease(file, 1, "A", false, kNow);
    removeCaptureLease(file, 1, kNow + 100);
    EXPECT_FALSE(fs::exists(file)) << "the holder's own lease goes";
    removeCaptureLease(file, 1, kNow + 100); // nothing there: nothing happens
}

TEST(CaptureLeaseOwnerId, MixesTheProcessAndItsCounter) {
    // 1234 x 2^20 is 1293942784, and adding 1234 gives 1293944018; counter 1 gives the next
    // number. 0x100000 is bit 20, just outside the low 20 bits, so it gives the same id as counter
    // 0.
    EXPECT_EQ(leaseOwnerIdFor(1234, 0), 1293944018u);
    EXPECT_EQ(leaseOwnerIdFor(1234, 1), 1293944019u);
    EXPECT_EQ(leaseOwnerIdFor(1234, 0x100000), 1293944018u) << "only 20 bits of the counter count";
    const std::uint64_t first = nextLeaseOwnerId();
    const std::uint64_t second = nextLeaseOwnerId();
    EXPECT_NE(first, second);
    // A lease with owner 0 is read as invalid, so an instance with that id could not hold one.
    EXPECT_NE(first, 0u);
}

} // namespace
