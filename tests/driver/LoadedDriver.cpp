/*
 * Loads a private copy of the driver module, hands it a test platform and host, and calls its
 * function table as an audio server would. Property helpers build an address on the main element
 * and pass this process's id; the typed reads in the header go through get and then check status
 * and size here. DriverTestEnvironment sets the environment variables and has to be built before
 * the driver is loaded.
 */
#include "driver/LoadedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quavermint::test {

using namespace host;

std::string builtDriverModulePath() { return QUAVERMINT_DRIVER_MODULE_PATH; }

std::string builtDriverHostPath() { return QUAVERMINT_DRIVER_HOST_PATH; }

namespace {

// The process id separates test programs running at once, the counter separates calls within one:
// process 4120 gets "4120-0", then "4120-1".
std::string uniqueSuffix() {
    static std::atomic<int> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

} // namespace

std::string copyOfBuiltModule(const TempDir& folder) {
    const std::filesystem::path copy = folder / ("QuavermintDriver-" + uniqueSuffix() + ".so");
    std::filesystem::copy_file(builtDriverModulePath(), copy);
    return copy.string();
}

namespace {

// Takes the highest byte first, so 0x6E616D65 becomes "name" in failure messages.
std::string fourChars(Selector selector) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((selector >> shift) & 0xff);
    }
    return text;
}

} // namespace

// The module gets the address of platformTable, so that member is declared before it: it is filled
// first and destroyed last. The ManualPlatform behind the table has to outlive this object too.
LoadedDriver::LoadedDriver(const TempDir& folder, ManualPlatform& platform, RecordingHost& host)
    : platformTable(platform.table()) {
    module = std::make_unique<driverhost::DriverModule>(copyOfBuiltModule(folder), &platformTable);
    module->initialize(host.ref());
}

LoadedDriver::~LoadedDriver() = default;

bool LoadedDriver::has(ObjectID object, Selector selector, Scope scope) const {
    const PropertyAddress address{selector, scope, kElementMain};
    return table().HasProperty(ref(), object, ::getpid(), &address) != 0;
}

bool LoadedDriver::settable(ObjectID object, Selector selector, Scope scope) const {
    const PropertyAddress address{selector, scope, kElementMain};
    // Preset so that a failed call, besides failing the test, reports not settable.
    Bool result = 0;
    EXPECT_EQ(table().IsPropertySettable(ref(), object, ::getpid(), &address, &result), kStatusOK);
    return result != 0;
}

Status LoadedDriver::size(ObjectID object, Selector selector, std::uint32_t& size, Scope scope) const {
    const PropertyAddress address{selector, scope, kElementMain};
    return table().GetPropertyDataSize(ref(), object, ::getpid(), &address, 0, nullptr, &size);
}

// Returns the driver's status unchecked, as size and set do, so a test can also provoke errors
// such as a buffer that is too small. `size` receives the number of bytes the driver reports.
Status LoadedDriver::get(ObjectID object, Selector selector, void* data, std::uint32_t capacity, std::uint32_t& size,
    Scope scope, const void* qualifier, std::uint32_t qualifierSize) const {
    const PropertyAddress address{selector, scope, kElementMain};
    return table().GetPropertyData(ref(), object, ::getpid(), &address, qualifierSize, qualifier, capacity, &size, data);
}

Status LoadedDriver::set(ObjectID object, Selector selector, const void* data, std::uint32_t dataSize,
    Scope scope) const {
    const PropertyAddress address{selector, scope, kElementMain};
    return table().SetPropertyData(ref(), object, ::getpid(), &address, 0, nullptr, dataSize, data);
}

std::string LoadedDriver::readString(ObjectID object, Selector selector) const {
    // The handle holds the reference until the function returns, after the text has been copied
    // into the result.
    StringRef string = read<StringRef>(object, selector);
    StringHandle handle(string);
    return handle.text();
}

std::string LoadedDriver::deviceName() const { return readString(2, kObjectPropertyName); }

double LoadedDriver::nominalRate() const { return read<double>(2, kDevicePropertyNominalSampleRate); }

void LoadedDriver::startIO(std::uint32_t client) const {
    EXPECT_EQ(table().StartIO(ref(), 2, client), kStatusOK);
}

void LoadedDriver::stopIO(std::uint32_t client) const {
    EXPECT_EQ(table().StopIO(ref(), 2, client), kStatusOK);
}

std::vector<float> LoadedDriver::readInput(std::uint32_t frames, std::uint32_t channels) const {
    // One operand is widened before multiplying, so the product isn't cut to 32 bits. 512 frames
    // of 2 channels make 1024 interleaved floats.
    std::vector<float> buffer(std::size_t{frames} * channels, -7.0f); // not silence: must be overwritten
    const IOCycleInfo cycle{};
    Bool willDo = 0;
    Bool inPlace = 0;
    // The driver is asked whether it takes part in reading input, then the operation is begun,
    // done and ended with the same frame count and cycle. A failed check doesn't stop the
    // sequence, so the end call is still made.
    EXPECT_EQ(table().WillDoIOOperation(ref(), 2, 1, kIOOperationReadInput, &willDo, &inPlace), kStatusOK);
    EXPECT_TRUE(willDo);
    EXPECT_EQ(table().BeginIOOperation(ref(), 2, 1, kIOOperationReadInput, frames, &cycle), kStatusOK);
    EXPECT_EQ(table().DoIOOperation(ref(), 2, 3, 1, kIOOperationReadInput, frames, &cycle, buffer.data(), nullptr),
        kStatusOK);
    EXPECT_EQ(table().EndIOOperation(ref(), 2, 1, kIOOperationReadInput, frames, &cycle), kStatusOK);
    return buffer;
}

void LoadedDriver::zeroTimeStamp(double& sampleTime, std::uint64_t& hostTime, std::uint64_t& seed) const {
    EXPECT_EQ(table().GetZeroTimeStamp(ref(), 2, 1, &sampleTime, &hostTime, &seed), kStatusOK);
}

// The size must match exactly: a double that comes back as 4 bytes fails even with a good status.
void LoadedDriver::expectRead(Status status, std::uint32_t written, std::size_t expected, ObjectID object,
    Selector selector) const {
    EXPECT_EQ(status, kStatusOK) << "reading '" << fourChars(selector) << "' of object " << object;
    EXPECT_EQ(written, expected) << "size of '" << fourChars(selector) << "' of object " << object;
}

// Checks a list read by readList, whose buffer has 16 extra bytes of 0xAB. With a capacity of 8,
// bytes 8 to 23 must be unchanged. A written size of 10 with 4-byte items fails as a partial item.
void LoadedDriver::expectList(Status status, std::uint32_t written, std::uint32_t capacity, std::size_t itemSize,
    const std::vector<std::uint8_t>& buffer) const {
    EXPECT_EQ(status, kStatusOK);
    EXPECT_LE(written, capacity);
    EXPECT_EQ(written % itemSize, 0u);
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 0xAB) << "the driver wrote past the caller's buffer at byte " << i;
    }
}

// The folder and ring name are declared before the variables that use them, so both are ready
// here. uniqueSuffix runs twice, so the ring and the XPC name end in different numbers.
DriverTestEnvironment::DriverTestEnvironment()
    : ring("/qm-driver-test-" + uniqueSuffix()),
      logEnv("QUAVERMINT_DRIVER_LOG", logPath().c_str()),
      markerEnv("QUAVERMINT_DRIVER_MARKER", markerPath().c_str()),
      ringEnv("QUAVERMINT_RING_NAME", ring.c_str()),
      socketEnv("QUAVERMINT_CTL_SOCKET", socketPath().c_str()),
      xpcEnv("QUAVERMINT_XPC_NAME", ("qm-driver-test-xpc-" + uniqueSuffix()).c_str()) {}

// Reads the file afresh on each call; a log not yet created gives an empty string.
std::string DriverTestEnvironment::log() const {
    std::ifstream file(logPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int DriverTestEnvironment::logCount(const std::string& needle) const {
    std::istringstream lines(log());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counts lines, not matches: a line holding `needle` twice adds one.
        if (line.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

} // namespace quavermint::test
