// The device model as the audio server sees it through the loaded module: the objects and their
// properties, what may be changed and how, and configuration changes.
#include "driver/DeviceObjects.h"
#include "driver/DriverFixture.h"
#include "driver/TestRing.h"
#include "support/CaseName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>
#include <array>

namespace quavermint::host {
// For comparing and printing ranges in expectations (found by argument-dependent lookup).
bool operator==(const ValueRange& a, const ValueRange& b) { return a.minimum == b.minimum && a.maximum == b.maximum; }
// Without this, a failed comparison would print the raw bytes of the two doubles instead of the
// range.
void PrintTo(const ValueRange& range, std::ostream* out) { *out << "{" << range.minimum << ", " << range.maximum << "}"; }
} // namespace quavermint::host

namespace quavermint::test {
namespace {

using namespace host;
using testing::ElementsAre;
using testing::HasSubstr;

// The device offers fixed rates, and the property reports each one as a range whose ends are
// equal, so 44100 becomes {44100, 44100}.
std::vector<ValueRange> ranges(std::initializer_list<double> rates) {
    std::vector<ValueRange> result;
    for (double rate : rates) {
        result.push_back({rate, rate});
    }
    return result;
}

// The order matters: lists are compared entry by entry, and the format test finds its expected
// rate by index.
const std::vector<ValueRange> kEightRates = ranges({44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000});

// ---- the property table ------------------------------------------------------------------------

struct WordCase {
    // Names the test case and explains a failure.
    const char* why;
    ObjectID object;
    Selector selector;
    // Part of the question, not a detail: the same selector can answer differently for input and
    // output, as the default-device rows show.
    Scope scope;
    std::uint32_t value;
};

// The fixture is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class WordProperty : public DriverFixture, public testing::WithParamInterface<WordCase> {};

// Size, presence and value are asked separately, because the host can call each on its own and the
// three answers have to agree. Lists of one object ID are four bytes too, which is why they fit in
// this table.
TEST_P(WordProperty, ReadsItsValueWithSizeFour) {
    const WordCase& c = GetParam();
    std::uint32_t size = 0;
    ASSERT_EQ(driver->size(c.object, c.selector, size, c.scope), kStatusOK);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(driver->has(c.object, c.selector, c.scope));
    EXPECT_EQ(driver->read<std::uint32_t>(c.object, c.selector, c.scope), c.value);
}

// In the ownership and list rows the plain numbers are object IDs: 1 is the plug-in, 2 the device,
// 3 the stream and 4 the volume control. The values are those of a freshly loaded driver, so a row
// for something that IO or a write can change, such as the buffer size, holds its starting value.
INSTANTIATE_TEST_SUITE_P(Table, WordProperty, testing::Values(
    WordCase{"plug-in base class", kPlugIn, kObjectPropertyBaseClass, kScopeGlobal, kObjectClass},
    WordCase{"plug-in class", kPlugIn, kObjectPropertyClass, kScopeGlobal, kPlugInClass},
    WordCase{"plug-in owned by nobody", kPlugIn, kObjectPropertyOwner, kScopeGlobal, 0},
    WordCase{"plug-in owns the device", kPlugIn, kObjectPropertyOwnedObjects, kScopeGlobal, 2},
    WordCase{"plug-in device list", kPlugIn, kPlugInPropertyDeviceList, kScopeGlobal, 2},
    WordCase{"device base class", kDevice, kObjectPropertyBaseClass, kScopeGlobal, kObjectClass},
    WordCase{"device class", kDevice, kObjectPropertyClass, kScopeGlobal, kDeviceClass},
    WordCase{"device owned by the plug-in", kDevice, kObjectPropertyOwner, kScopeGlobal, 1},
    WordCase{"device control list", kDevice, kObjectPropertyControlList, kScopeGlobal, 4},
    WordCase{"virtual transport", kDevice, kDevicePropertyTransportType, kScopeGlobal, kTransportTypeVirtual},
    WordCase{"related to itself", kDevice, kDevicePropertyRelatedDevices, kScopeGlobal, 2},
    WordCase{"clock domain", kDevice, kDevicePropertyClockDomain, kScopeGlobal, 0},
    WordCase{"alive", kDevice, kDevicePropertyDeviceIsAlive, kScopeGlobal, 1},
    WordCase{"not running before IO", kDevice, kDevicePropertyDeviceIsRunning, kScopeGlobal, 0},
    WordCase{"default input", kDevice, kDevicePropertyDeviceCanBeDefaultDevice, kScopeInput, 1},
    WordCase{"never default output", kDevice, kDevicePropertyDeviceCanBeDefaultDevice, kScopeOutput, 0},
    WordCase{"never system default", kDevice, kDevicePropertyDeviceCanBeDefaultSystemDevice, kScopeGlobal, 0},
    WordCase{"device latency", kDevice, kDevicePropertyLatency, kScopeInput, 0},
    WordCase{"safety offset", kDevice, kDevicePropertySafetyOffset, kScopeInput, 0},
    WordCase{"one input stream", kDevice, kDevicePropertyStreams, kScopeInput, 3},
    WordCase{"zero time stamp period", kDevice, kDevicePropertyZeroTimeStampPeriod, kScopeGlobal, 16384},
    WordCase{"buffer size at load", kDevice, kDevicePropertyBufferFrameSize, kScopeGlobal, 512},
    WordCase{"not hidden", kDevice, kDevicePropertyIsHidden, kScopeGlobal, 0},
    WordCase{"stream class", kStream, kObjectPropertyClass, kScopeGlobal, kStreamClass},
    WordCase{"stream owned by the device", kStream, kObjectPropertyOwner, kScopeGlobal, 2},
    WordCase{"stream active", kStream, kStreamPropertyIsActive, kScopeGlobal, 1},
    WordCase{"input direction", kStream, kStreamPropertyDirection, kScopeGlobal, 1},
    WordCase{"microphone terminal", kStream, kStreamPropertyTerminalType, kScopeGlobal, kTerminalTypeMicrophone},
    WordCase{"starts at channel 1", kStream, kStreamPropertyStartingChannel, kScopeGlobal, 1},
    WordCase{"stream latency", kStream, kStreamPropertyLatency, kScopeGlobal, 0},
    WordCase{"control class", kVolume, kObjectPropertyClass, kScopeGlobal, kLevelControlClass},
    WordCase{"control owned by the device", kVolume, kObjectPropertyOwner, kScopeGlobal, 2},
    WordCase{"control scope", kVolume, kControlPropertyScope, kScopeGlobal, kScopeInput},
    WordCase{"control element", kVolume, kControlPropertyElement, kScopeGlobal, 0}),
    caseName<WordCase>);

TEST_F(DriverFixture, StringPropertiesAreNewReferencesWithTheDeviceTexts) {
    EXPECT_EQ(driver->readString(kPlugIn, kObjectPropertyManufacturer), "Quavermint");
    EXPECT_EQ(driver->readString(kPlugIn, kPlugInPropertyBundleID), "com.quavermint.driver");
    EXPECT_EQ(driver->readString(kPlugIn, kPlugInPropertyResourceBundle), "");
    EXPECT_EQ(driver->readString(kDevice, kObjectPropertyName), "Quavermint Input");
    EXPECT_EQ(driver->readString(kDevice, kObjectPropertyManufacturer), "Quavermint");
    EXPECT_EQ(driver->readString(kDevice, kDevicePropertyDeviceUID), "com.quavermint.device");
    EXPECT_EQ(driver->readString(kDevice, kDevicePropertyModelUID), "com.quavermint.model");
    std::uint32_t size = 0;
    ASSERT_EQ(driver->size(kDevice, kObjectPropertyName, size), kStatusOK);
    // The property hands out a reference, so its size is that of a pointer, whatever the length of
    // the text.
    EXPECT_EQ(size, sizeof(StringRef));
}

TEST_F(DriverFixture, BeforeAnyIOTheDeviceIsStereoFloatAt48kHzWith512Frames) {
    EXPECT_EQ(driver->nominalRate(), 48000.0);
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyBufferFrameSize), 512u);
    const auto format = driver->read<StreamBasicDescription>(kStream, kStreamPropertyVirtualFormat);
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.formatID, kFormatLinearPCM);
    EXPECT_EQ(format.formatFlags, 9u); // float and packed
    // Two channels of 4-byte floats make 8 bytes per frame. Linear PCM has one frame per packet,
    // so the packet size is the same.
    EXPECT_EQ(format.bytesPerPacket, 8u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    EXPECT_EQ(format.bytesPerFrame, 8u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);
    const auto physical = driver->read<StreamBasicDescription>(kStream, kStreamPropertyPhysicalFormat);
    // Compares the whole structure, so bytes outside the fields checked above have to match as
    // well.
    EXPECT_EQ(std::memcmp(&physical, &format, sizeof format), 0);

    std::uint32_t size = 0;
    ASSERT_EQ(driver->size(kDevice, kDevicePropertyAvailableNominalSampleRates, size), kStatusOK);
    // Eight rates at 16 bytes each, two doubles per range.
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(driver->readList<ValueRange>(kDevice, kDevicePropertyAvailableNominalSampleRates, 128), kEightRates);
    EXPECT_EQ(driver->read<ValueRange>(kDevice, kDevicePropertyBufferFrameSizeRange), (ValueRange{128, 4096}));
    using Pair = std::array<std::uint32_t, 2>;
    // Channel numbers count from 1, not 0.
    EXPECT_THAT(driver->read<Pair>(kDevice, kDevicePropertyPreferredChannelsForStereo), ElementsAre(1u, 2u));
}

TEST_F(DriverFixture, AvailableFormatsListStereoThenMonoForEveryRate) {
    std::uint32_t size = 0;
    ASSERT_EQ(driver->size(kStream, kStreamPropertyAvailableVirtualFormats, size), kStatusOK);
    // Eight rates times two channel counts gives 16 entries of 56 bytes.
    EXPECT_EQ(size, 896u);
    for (Selector selector : {kStreamPropertyAvailableVirtualFormats, kStreamPropertyAvailablePhysicalFormats}) {
        const auto formats = driver->readList<StreamRangedDescription>(kStream, selector, 896);
        ASSERT_EQ(formats.size(), 16u);
        for (std::size_t i = 0; i < formats.size(); ++i) {
            // Entries come in pairs per rate. For i = 5 the rate is entry 2, 88200, and the odd
            // index means mono with 4 bytes per frame.
            const double rate = kEightRates[i / 2].minimum;
            const std::uint32_t channels = i % 2 == 0 ? 2 : 1;
            EXPECT_EQ(formats[i].format.sampleRate, rate) << i;
            EXPECT_EQ(formats[i].format.channelsPerFrame, channels) << i;
            EXPECT_EQ(formats[i].format.bytesPerFrame, 4 * channels) << i;
            EXPECT_EQ(formats[i].format.bitsPerChannel, 32u) << i;
            EXPECT_EQ(formats[i].sampleRateRange, (ValueRange{rate, rate})) << i;
        }
    }
}

// Full volume is scalar 1 and 0 dB. The range tops out at 0, so the control can attenuate but not
// amplify.
TEST_F(DriverFixture, VolumeControlReportsScalarAndDecibelsWithA96DecibelFloor) {
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyScalarValue), 1.0f);
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyDecibelValue), 0.0f);
    EXPECT_EQ(driver->read<ValueRange>(kVolume, kLevelControlPropertyDecibelRange), (ValueRange{-96.0, 0.0}));
}

TEST_F(DriverFixture, TranslatesOnlyTheDeviceUIDToTheDevice) {
    // The UID travels as the qualifier, which is the address of a string reference rather than the
    // text itself. The answer starts at 99, so a result of 0 proves that the driver wrote it. An
    // unknown UID is not an error: the call succeeds and returns object 0.
    auto translate = [&](const char* text, std::uint32_t qualifierSize) {
        StringHandle uid(createString(text));
        StringRef qualifier = uid.get();
        ObjectID device = 99;
        std::uint32_t size = 0;
        EXPECT_EQ(driver->get(kPlugIn, kPlugInPropertyTranslateUIDToDevice, &device, sizeof device, size,
                      kScopeGlobal, &qualifier, qualifierSize),
            kStatusOK);
        EXPECT_EQ(size, 4u);
        return device;
    };
    EXPECT_EQ(translate("com.quavermint.device", sizeof(StringRef)), 2u);
    EXPECT_EQ(translate("com.quavermint.model", sizeof(StringRef)), 0u);
    // The pointer is still passed here; a qualifier size of 0 alone makes the driver treat it as
    // absent.
    EXPECT_EQ(translate("com.quavermint.device", 0), 0u) << "no qualifier";
}

TEST_F(DriverFixture, StreamsInTheOutputScopeAreEmpty) {
    // Starts at 99 so that the zero below has to come from the driver. Having no output streams is
    // a successful answer with no bytes, not an unknown property.
    std::uint32_t size = 99;
    ASSERT_EQ(driver->size(kDevice, kDevicePropertyStreams, size, kScopeOutput), kStatusOK);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(driver->readList<ObjectID>(kDevice, kDevicePropertyStreams, 16, kScopeOutput).empty());
    EXPECT_THAT(driver->readList<ObjectID>(kDevice, kDevicePropertyStreams, 16, kScopeInput), ElementsAre(3u));
}

struct ListCase {
    const char* why;
    ObjectID object;
    Selector selector;
    // The number of bytes the driver is told it may fill, which need not be a multiple of the
    // entry size.
    std::uint32_t capacity;
    std::uint32_t expectedBytes;
};

class ShortBuffer : public DriverFixture, public testing::WithParamInterface<ListCase> {};

TEST_P(ShortBuffer, ListsGiveOnlyWholeEntriesThatFit) {
    const ListCase& c = GetParam();
    // The buffer is 16 bytes longer than the driver is told. The extra bytes keep their 0xAB
    // unless something writes past the stated capacity.
    std::vector<std::uint8_t> buffer(c.capacity + 16, 0xAB);
    std::uint32_t written = 0;
    ASSERT_EQ(driver->get(c.object, c.selector, buffer.data(), c.capacity, written), kStatusOK);
    EXPECT_EQ(written, c.expectedBytes);
    for (std::size_t i = c.capacity; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 0xAB) << "wrote past the buffer at " << i;
    }
}

// The driver rounds the capacity down to whole entries: 40 bytes hold two 16-byte ranges, so 32
// are written, and 120 bytes hold two 56-byte formats, so 112. Less than one entry is still a
// success, with nothing written.
INSTANTIATE_TEST_SUITE_P(Table, ShortBuffer, testing::Values(
    ListCase{"owned objects cut to one", kDevice, kObjectPropertyOwnedObjects, 4, 4},
    ListCase{"owned objects cut to none", kDevice, kObjectPropertyOwnedObjects, 3, 0},
    ListCase{"both owned objects", kDevice, kObjectPropertyOwnedObjects, 8, 8},
    ListCase{"two whole rate ranges", kDevice, kDevicePropertyAvailableNominalSampleRates, 40, 32},
    ListCase{"formats: under one entry gets none", kStream, kStreamPropertyAvailableVirtualFormats, 55, 0},
    ListCase{"formats: one entry", kStream, kStreamPropertyAvailableVirtualFormats, 56, 56},
    ListCase{"formats: two of 120 bytes", kStream, kStreamPropertyAvailablePhysicalFormats, 120, 112}),
    caseName<ListCase>);

// Unlike a list, a single value cannot be cut short. Each capacity here is too small: 7 bytes for
// an 8-byte double, 4 for a string reference and 16 for a stream format.
TEST_F(DriverFixture, ASingleValueThatDoesNotFitIsRefusedAndNothingIsWritten) {
    std::uint8_t buffer[16];
    std::memset(buffer, 0xAB, sizeof buffer);
    // Starts at a value no call would give, so the zero checked below shows that a refusal also
    // resets the count.
    std::uint32_t written = 77;
    EXPECT_EQ(driver->get(kDevice, kDevicePropertyNominalSampleRate, buffer, 7, written), kBadPropertySizeError);
    EXPECT_EQ(driver->get(kDevice, kObjectPropertyName, buffer, 4, written), kBadPropertySizeError);
    EXPECT_EQ(driver->get(kStream, kStreamPropertyVirtualFormat, buffer, 16, written), kBadPropertySizeError);
    EXPECT_EQ(written, 0u);
    for (std::uint8_t byte : buffer) {
        EXPECT_EQ(byte, 0xAB);
    }
}

TEST_F(DriverFixture, UnknownPropertiesAreMissesWithALogLine) {
    const Selector unknown = fourCC("nope");
    EXPECT_FALSE(driver->has(kDevice, unknown, kScopeInput));
    // There is no object 9, so even a selector that the known objects answer is a miss.
    EXPECT_FALSE(driver->has(9, kObjectPropertyClass));
    EXPECT_FALSE(driver->has(kVolume, kDevicePropertyNominalSampleRate)) << "a device property on the control";
    std::uint32_t size = 0;
    EXPECT_EQ(driver->size(kDevice, unknown, size), kUnknownPropertyError);
    std::uint32_t value = 0;
    EXPECT_EQ(driver->get(kStream, unknown, &value, sizeof value, size), kUnknownPropertyError);
    // The log line names object, selector and scope, so the two other failed lookups above do not
    // add to this count.
    EXPECT_EQ(env.logCount("HasProperty: MISS obj=2 sel='nope' scope='inpt'"), 1) << env.log();
    // The scope was left out of the call, and the log shows that it went out as global.
    EXPECT_EQ(env.logCount("GetPropertyData: UNHANDLED obj=3 sel='nope' scope='glob'"), 1) << env.log();
}

// The host asks this before it offers a change to the user, so it has to agree with what the write
// tests below accept. Both views of the stream format and both scales of the volume are settable.
TEST_F(DriverFixture, OnlyRateBufferSizeFormatsAndVolumeAreSettable) {
    EXPECT_TRUE(driver->settable(kDevice, kDevicePropertyNominalSampleRate));
    EXPECT_TRUE(driver->settable(kDevice, kDevicePropertyBufferFrameSize));
    EXPECT_TRUE(driver->settable(kStream, kStreamPropertyVirtualFormat));
    EXPECT_TRUE(driver->settable(kStream, kStreamPropertyPhysicalFormat));
    EXPECT_TRUE(driver->settable(kVolume, kLevelControlPropertyScalarValue));
    EXPECT_TRUE(driver->settable(kVolume, kLevelControlPropertyDecibelValue));
    EXPECT_FALSE(driver->settable(kDevice, kObjectPropertyName));
    EXPECT_FALSE(driver->settable(kPlugIn, kPlugInPropertyDeviceList));
    EXPECT_FALSE(driver->settable(kStream, kStreamPropertyDirection));
    EXPECT_FALSE(driver->settable(42, kDevicePropertyNominalSampleRate)) << "unknown object";
}

// ---- changing the device -----------------------------------------------------------------------

struct BufferCase {
    const char* why;
    std::uint32_t frames;
    bool accepted;
};

// Each case gets a newly loaded driver, so a refused write can be checked against the starting
// size of 512.
class BufferSize : public DriverFixture, public testing::WithParamInterface<BufferCase> {};

TEST_P(BufferSize, AcceptsOnly128To4096Frames) {
    const BufferCase& c = GetParam();
    EXPECT_EQ(driver->write(kDevice, kDevicePropertyBufferFrameSize, c.frames),
        c.accepted ? kStatusOK : kIllegalOperationError);
    EXPECT_EQ(driver->read<std::uint32_t>(kDevice, kDevicePropertyBufferFrameSize), c.accepted ? c.frames : 512u);
    // A refused write must stay silent, because a notice would make the host read the property
    // again for nothing.
    EXPECT_EQ(host.noticesOf(kDevice, kDevicePropertyBufferFrameSize), c.accepted ? 1 : 0);
}

// Both ends of the range are accepted, and their neighbours 127 and 4097 are not.
INSTANTIATE_TEST_SUITE_P(Edges, BufferSize, testing::Values(
    BufferCase{"one below the minimum", 127, false},
    BufferCase{"the minimum", 128, true},
    BufferCase{"the maximum", 4096, true},
    BufferCase{"one above the maximum", 4097, false},
    BufferCase{"zero", 0, false}),
    caseName<BufferCase>);

struct FormatCase {
    const char* why;
    StreamBasicDescription format;
    bool accepted;
};

// Consistent in itself, with two channels of 2 bytes making 4 per frame, so the sample type is
// what gets it refused. Assigning the flags, rather than adding to them, removes the float flag.
StreamBasicDescription int16Format() {
    StreamBasicDescription format = floatFormat(48000, 2);
    format.formatFlags = kFormatFlagIsPacked;
    format.bitsPerChannel = 16;
    format.bytesPerFrame = format.bytesPerPacket = 4;
    return format;
}

class StreamFormat : public DriverFixture, public testing::WithParamInterface<FormatCase> {};

// Writes through the virtual format and reads back through the physical one, which shows that the
// two are views of a single format. After a refusal both the rate and the channels are still those
// from load.
TEST_P(StreamFormat, AcceptsOnlyFloatMonoOrStereoAtASupportedRate) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(driver->write(kStream, kStreamPropertyVirtualFormat, c.format),
        c.accepted ? kStatusOK : kIllegalOperationError);
    const auto now = driver->read<StreamBasicDescription>(kStream, kStreamPropertyPhysicalFormat);
    EXPECT_EQ(now.sampleRate, c.accepted ? c.format.sampleRate : 48000.0);
    EXPECT_EQ(now.channelsPerFrame, c.accepted ? c.format.channelsPerFrame : 2u);
}

// Each refused case departs from a valid stereo 48 kHz format in one respect, so a failure points
// at the check that let it through.
INSTANTIATE_TEST_SUITE_P(Cases, StreamFormat, testing::Values(
    FormatCase{"stereo 48 kHz", floatFormat(48000, 2), true},
    FormatCase{"mono 44.1 kHz", floatFormat(44100, 1), true},
    FormatCase{"stereo 384 kHz", floatFormat(384000, 2), true},
    FormatCase{"three channels", floatFormat(48000, 3), false},
    FormatCase{"no channels", floatFormat(48000, 0), false},
    FormatCase{"16-bit integers", int16Format(), false},
    FormatCase{"22050 Hz", floatFormat(22050, 2), false},
    FormatCase{"not linear PCM", [] { auto f = floatFormat(48000, 2); f.formatID = fourCC("aac "); return f; }(), false}),
    caseName<FormatCase>);

// The seed tells the host whether time stamps still belong to the same timeline. A new rate
// changes how frames map to host time and needs a new seed; a new channel count does not.
TEST_F(DriverFixture, AFormatChangeOfRateNotifiesBothFormatsAndTheRateAndTakesANewSeed) {
    double sampleTime = 0;
    std::uint64_t hostTime = 0, seedBefore = 0, seedAfter = 0;
    driver->zeroTimeStamp(sampleTime, hostTime, seedBefore);

    // A rate set through the stream format holds at once, as the read below shows without any
    // pending block being run. A rate set through the device property waits for the host instead.
    ASSERT_EQ(driver->write(kStream, kStreamPropertyVirtualFormat, floatFormat(96000, 2)), kStatusOK);
    driver->zeroTimeStamp(sampleTime, hostTime, seedAfter);
    EXPECT_EQ(seedAfter, seedBefore + 1);
    EXPECT_EQ(driver->nominalRate(), 96000.0);
    // The order is part of the check: the stream's notice comes first, then the device's.
    const auto notices = host.notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].object, kStream);
    ASSERT_EQ(notices[0].addresses.size(), 2u) << "both formats in one notice";
    EXPECT_EQ(notices[0].addresses[0].selector, kStreamPropertyVirtualFormat);
    EXPECT_EQ(notices[0].addresses[1].selector, kStreamPropertyPhysicalFormat);
    EXPECT_EQ(notices[1].object, kDevice);
    EXPECT_EQ(notices[1].addresses[0].selector, kDevicePropertyNominalSampleRate);

    // Cleared so that the counts below belong to the next write alone.
    host.clear();
    // Written through the physical format this time; the virtual one is announced all the same.
    ASSERT_EQ(driver->write(kStream, kStreamPropertyPhysicalFormat, floatFormat(96000, 1)), kStatusOK);
    EXPECT_EQ(host.noticesOf(kStream, kStreamPropertyVirtualFormat), 1) << "channels changed";
    EXPECT_EQ(host.noticesOf(kDevice, kDevicePropertyNominalSampleRate), 0) << "the rate did not";
    std::uint64_t seedMono = 0;
    driver->zeroTimeStamp(sampleTime, hostTime, seedMono);
    EXPECT_EQ(seedMono, seedAfter);

    host.clear();
    ASSERT_EQ(driver->write(kStream, kStreamPropertyPhysicalFormat, floatFormat(96000, 1)), kStatusOK);
    EXPECT_TRUE(host.notices().empty()) << "nothing changed";
    // Both mono writes are logged, although the second changed nothing and sent no notice. The log
    // follows requests, notices follow changes.
    EXPECT_EQ(env.logCount("SetPropertyData: stream format → rate=96000 channels=1"), 2);
}

// Follows the whole exchange: the write queues a block, the block asks the host for a
// configuration change, and the rate moves when the host calls back to perform it. The property
// notice and the log line come with the write, before the rate has moved.
TEST_F(DriverFixture, SettingARateAsksTheHostAndChangesItOnlyWhenTheChangeIsPerformed) {
    ASSERT_EQ(driver->write(kDevice, kDevicePropertyNominalSampleRate, 44100.0), kStatusOK);
    EXPECT_EQ(host.noticesOf(kDevice, kDevicePropertyNominalSampleRate), 1);
    EXPECT_EQ(env.logCount("SetPropertyData: sample rate changed to 44100"), 1);
    EXPECT_TRUE(host.configurationRequests().empty()) << "asked from a dispatched block, not directly";
    // Pending blocks run when the test says so, which is what makes the moment between write and
    // request visible.
    EXPECT_EQ(platform.runPending(), 1);
    EXPECT_THAT(host.configurationRequests(), ElementsAre(44100u));

    // Nothing moves before the host performs the change.
    double sampleTime = 0;
    std::uint64_t hostTime = 0, seed = 0;
    // Two seconds are 96,000 frames, or five full periods of 16,384. The stamps still move one
    // period per call, so two calls end at 32,768.
    platform.advance(std::chrono::seconds(2)); // several periods at 48 kHz
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    EXPECT_EQ(sampleTime, 2 * 16384.0) << "two calls, one period each";
    EXPECT_EQ(seed, 1u);
    EXPECT_EQ(driver->nominalRate(), 48000.0);

    // The test's clock stands still unless advanced, so this is exactly the time at which the
    // change below happens.
    const std::uint64_t performedAt = platform.now();
    // The 2 is the device's object ID, and the change is identified by the rate in Hz, the same
    // number that the request carried.
    ASSERT_EQ(driver->table().PerformDeviceConfigurationChange(driver->ref(), 2, 44100, nullptr), kStatusOK);
    EXPECT_EQ(driver->nominalRate(), 44100.0);
    EXPECT_EQ(env.logCount("PerformDeviceConfigurationChange: rate now 44100 Hz"), 1);
    driver->zeroTimeStamp(sampleTime, hostTime, seed);
    EXPECT_EQ(sampleTime, 0.0) << "the clock restarted";
    EXPECT_EQ(hostTime, performedAt) << "anchored at the change";
    // The seed goes from 1 to 2 because the timeline starts again at sample time 0.
    EXPECT_EQ(seed, 2u);
}

// The driver checks the number again when the change is performed and does not rely on having
// asked for it. All 64 bits set must be refused too, not turned into some rate.
TEST_F(DriverFixture, APerformedChangeToAnUnsupportedRateIsRefused) {
    EXPECT_EQ(driver->table().PerformDeviceConfigurationChange(driver->ref(), 2, 22050, nullptr),
        kIllegalOperationError);
    EXPECT_EQ(driver->table().PerformDeviceConfigurationChange(driver->ref(), 2, ~0ull, nullptr),
        kIllegalOperationError);
    EXPECT_EQ(driver->nominalRate(), 48000.0);
}

TEST_F(DriverFixture, UnsupportedOrShortRateWritesAreRefusedWithoutAsking) {
    EXPECT_EQ(driver->write(kDevice, kDevicePropertyNominalSampleRate, 22050.0), kIllegalOperationError);
    // A float has 4 bytes where the property takes an 8-byte double. That is reported as a wrong
    // size, while 22050 has the right size and is refused for its value.
    const float wrongType = 48000.0f;
    EXPECT_EQ(driver->write(kDevice, kDevicePropertyNominalSampleRate, wrongType), kBadPropertySizeError);
    // Requests are made from dispatched blocks, so the queue has to run before an empty list of
    // requests means anything.
    platform.runPending();
    EXPECT_TRUE(host.configurationRequests().empty());
    EXPECT_TRUE(host.notices().empty());
}

// Both properties are views of one stored volume, so each write is checked through the scale it
// was not written in as well as its own.
TEST_F(DriverFixture, VolumeWritesAreClampedAndNotified) {
    ASSERT_EQ(driver->write(kVolume, kLevelControlPropertyDecibelValue, -120.0f), kStatusOK);
    // Anything at or below the floor becomes scalar 0, and scalar 0 reads back as -96 dB instead
    // of minus infinity.
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyScalarValue), 0.0f);
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyDecibelValue), -96.0f);

    ASSERT_EQ(driver->write(kVolume, kLevelControlPropertyScalarValue, 1.5f), kStatusOK);
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyScalarValue), 1.0f);

    ASSERT_EQ(driver->write(kVolume, kLevelControlPropertyDecibelValue, -6.0f), kStatusOK);
    // 10 to the power of -6/20 is 0.501187. The tolerance allows for rounding in float.
    EXPECT_NEAR(driver->read<float>(kVolume, kLevelControlPropertyScalarValue), 0.501187f, 1e-5f);
    EXPECT_NEAR(driver->read<float>(kVolume, kLevelControlPropertyDecibelValue), -6.0f, 1e-4f);

    ASSERT_EQ(driver->write(kVolume, kLevelControlPropertyScalarValue, 1e-6f), kStatusOK);
    // The scalar 1e-6 is -120 dB by calculation. The floor applies to what is reported; the stored
    // scalar stays 1e-6, as the read after the refused write shows.
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyDecibelValue), -96.0f) << "floor, not -120";

    // NaN compares false with both ends of a range, so clamping alone could let it through. It is
    // refused, and the last good value stays.
    EXPECT_EQ(driver->write(kVolume, kLevelControlPropertyScalarValue, std::nanf("")), kIllegalOperationError);
    EXPECT_EQ(driver->read<float>(kVolume, kLevelControlPropertyScalarValue), 1e-6f);

    // Four writes were accepted, two in each scale, and each scale has two notices. The refused
    // NaN added none.
    EXPECT_EQ(host.noticesOf(kVolume, kLevelControlPropertyDecibelValue), 2);
    EXPECT_EQ(host.noticesOf(kVolume, kLevelControlPropertyScalarValue), 2);
    for (const auto& notice : host.notices()) {
        // The control belongs to the input side, so its notices carry the input scope, not the
        // global one used to read it.
        EXPECT_EQ(notice.addresses[0].scope, kScopeInput);
    }
}

TEST_F(DriverFixture, WritesToUnknownPropertiesAreUnknown) {
    const std::uint32_t value = 1;
    // The device has a name, but it cannot be set, and a write to it is answered as an unknown
    // property rather than an illegal value.
    EXPECT_EQ(driver->write(kDevice, kObjectPropertyName, value), kUnknownPropertyError);
    EXPECT_EQ(driver->write(7, kDevicePropertyBufferFrameSize, value), kUnknownPropertyError);
}

// ---- the rate the ring carries -----------------------------------------------------------------

TEST_F(DriverFixture, ARingAt96kHzNarrowsTheRatesRefusesOthersAndAsksToFollow) {
    // Created under the name this test's driver looks for. No IO is started: reading a property is
    // enough for the driver to notice the ring.
    TestRing ring(env.ringName());
    ring.startCapture(96000, 2);

    std::uint32_t size = 0;
    ASSERT_EQ(driver->size(kDevice, kDevicePropertyAvailableNominalSampleRates, size), kStatusOK);
    // One range of 16 bytes is left of the eight.
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(driver->readList<ValueRange>(kDevice, kDevicePropertyAvailableNominalSampleRates, 128),
        ranges({96000}));

    // Refused even though 48000 is the device's own rate at this point; while the ring carries a
    // rate, that one decides.
    EXPECT_EQ(driver->write(kDevice, kDevicePropertyNominalSampleRate, 48000.0), kIllegalOperationError);
    EXPECT_EQ(env.logCount("SetPropertyData: refusing 48000 Hz — the ring is carrying 96000 Hz"), 1) << env.log();

    // Reading the rate still gives the device's own, and asks the host to follow the ring.
    EXPECT_EQ(driver->nominalRate(), 48000.0);
    platform.runPending();
    // A single request, for the ring's rate. The refused write to 48000 left none behind.
    EXPECT_THAT(host.configurationRequests(), ElementsAre(96000u));

    // The rate the ring carries is still accepted.
    EXPECT_EQ(driver->write(kDevice, kDevicePropertyNominalSampleRate, 96000.0), kStatusOK);
}

TEST_F(DriverFixture, ARingRateTheDeviceDoesNotOfferIsIgnoredByTheProperties) {
    TestRing ring(env.ringName());
    // Puts a rate into the ring that is not among the eight. The driver then answers as if there
    // were no ring: it lists all rates, accepts 44100 and does not ask to follow.
    ring.setRateWord(22050);
    std::uint32_t size = 0;
    ASSERT_EQ(driver->size(kDevice, kDevicePropertyAvailableNominalSampleRates, size), kStatusOK);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(driver->nominalRate(), 48000.0);
    EXPECT_EQ(driver->write(kDevice, kDevicePropertyNominalSampleRate, 44100.0), kStatusOK);
    platform.runPending();
    EXPECT_THAT(host.configurationRequests(), ElementsAre(44100u)) << "only the rate asked for, never 22050";
}

TEST_F(DriverFixture, ARingThatIsNotOursIsNotMapped) {
    // A ring object of the wrong size (as a foreign or broken one would be) reads as no ring.
    const int fd = ::shm_open(env.ringName().c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    // O_EXCL makes the open fail if an object of this name already exists, so the driver is sure
    // to meet the one made here.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    std::uint32_t size = 0;
    // EXPECT rather than ASSERT from here on, so that a failure still reaches the unlink below. A
    // shared memory object outlives the process until it is unlinked.
    EXPECT_EQ(driver->size(kDevice, kDevicePropertyAvailableNominalSampleRates, size), kStatusOK);
    EXPECT_EQ(size, 128u);
    ::shm_unlink(env.ringName().c_str());
}

// ---- loading -----------------------------------------------------------------------------------

TEST_F(DriverFixture, TheFactoryLeavesTheMarkerAndLogsTheLoad) {
    // The fixture has already loaded the driver, so the marker and both log lines exist before the
    // test body starts.
    std::ifstream marker(env.markerPath());
    std::string line;
    ASSERT_TRUE(std::getline(marker, line));
    // The version is spelled out, so this text has to change together with the driver's version.
    EXPECT_THAT(line, testing::StartsWith("1.3.0 built "));
    EXPECT_EQ(env.logCount("QuavermintDriver_Create: plugin loaded, rate=48000"), 1) << env.log();
    EXPECT_EQ(env.logCount("QM_Initialize: host ref saved"), 1);
}

TEST_F(DriverFixture, QueryInterfaceAnswersOnlyItsTwoInterfaces) {
    // Starts as a non-null pointer, so the null below shows that a refused query clears the
    // caller's pointer.
    void* answer = reinterpret_cast<void*>(1);
    // This UUID names the plug-in type that the factory is asked for, not an interface, so the
    // object does not answer to it.
    EXPECT_EQ(driver->table().QueryInterface(driver->ref(), kPlugInTypeUUID, &answer), kNoInterface);
    EXPECT_EQ(answer, nullptr);
    // By the COM rules a successful query adds a reference, which the caller has to give back; the
    // last Release below does so.
    EXPECT_EQ(driver->table().QueryInterface(driver->ref(), kIUnknownUUID, &answer), 0);
    EXPECT_EQ(answer, driver->ref());
    const std::uint32_t afterQuery = driver->table().AddRef(driver->ref());
    // AddRef and Release return the count after the change, so this pair must land one lower. The
    // absolute count is left open, because the fixture holds references of its own.
    EXPECT_EQ(driver->table().Release(driver->ref()), afterQuery - 1);
    driver->table().Release(driver->ref());
    // The one device exists from load on and cannot be created or removed by the host.
    EXPECT_EQ(driver->table().CreateDevice(driver->ref(), nullptr, nullptr, nullptr), kUnsupportedOperationError);
    EXPECT_EQ(driver->table().DestroyDevice(driver->ref(), 2), kUnsupportedOperationError);
}

TEST_F(DriverFixture, DeviceClientsAreLoggedWithTheirProcess) {
    // The second field is the process ID, the part that shows up in the log.
    const ClientInfo client{7, 4242, 1, nullptr};
    EXPECT_EQ(driver->table().AddDeviceClient(driver->ref(), 2, &client), kStatusOK);
    EXPECT_EQ(driver->table().RemoveDeviceClient(driver->ref(), 2, &client), kStatusOK);
    EXPECT_EQ(driver->table().AddDeviceClient(driver->ref(), 2, nullptr), kStatusOK);
    EXPECT_EQ(env.logCount("AddDeviceClient: pid=4242"), 1);
    EXPECT_EQ(env.logCount("RemoveDeviceClient: pid=4242"), 1);
    // This text occurs in both the add and the remove line, so two matches mean one of each. The
    // call without a client succeeds and logs nothing.
    EXPECT_EQ(env.logCount("DeviceClient: pid="), 2) << "nothing for a missing client";
}

// Loads the module by hand, for tests that must prepare the folder before the factory runs or call
// the factory in their own way.
class RawModule : public testing::Test {
protected:
    void* open() {
        // dlopen hands back the module already loaded when it is given the same file again. A copy
        // is a different file, so each test gets a module whose global state starts fresh.
        const std::filesystem::path copy = env.folder() / "QuavermintDriver-raw.so";
        std::filesystem::copy_file(builtDriverModulePath(), copy);
        handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle;
    }
    // Runs before the members are destroyed, so the module is unloaded while its environment still
    // exists. The handle stays null when open was not reached or dlopen failed.
    void TearDown() override {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
    DriverTestEnvironment env;
    void* handle = nullptr;
};

TEST_F(RawModule, TheFactoryRefusesAnotherTypeAfterWritingTheMarker) {
    ASSERT_NE(open(), nullptr) << ::dlerror();
    auto factory = reinterpret_cast<DriverFactory>(::dlsym(handle, kDriverFactoryName));
    ASSERT_NE(factory, nullptr);
    // The factory expects the plug-in type as its second argument and gets an interface UUID
    // instead. The marker is there all the same, which shows that it is written before the type is
    // checked.
    EXPECT_EQ(factory(nullptr, &kDriverInterfaceUUID), nullptr);
    EXPECT_EQ(env.logCount("QuavermintDriver_Create: wrong type UUID requested"), 1) << env.log();
    EXPECT_TRUE(std::filesystem::exists(env.markerPath()));
}

TEST_F(RawModule, TheMarkerNeverFollowsASymlink) {
    const std::filesystem::path target = env.folder() / "victim";
    { std::ofstream(target) << "keep me\n"; }
    // The link has to be in place before the factory is called, since that call writes the marker.
    // Following it would overwrite the text in the target.
    std::filesystem::create_symlink(target, env.markerPath());
    ASSERT_NE(open(), nullptr) << ::dlerror();
    auto factory = reinterpret_cast<DriverFactory>(::dlsym(handle, kDriverFactoryName));
    ASSERT_NE(factory(nullptr, &kPlugInTypeUUID), nullptr) << "a marker that cannot be written does not stop the load";
    std::ifstream victim(target);
    std::string line;
    std::getline(victim, line);
    // The first line is still the original one, so nothing was written through the link.
    EXPECT_EQ(line, "keep me");
}

TEST_F(RawModule, ExportsOnlyTheFactoryAndThePlatformHook) {
    ASSERT_NE(open(), nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(handle, "QuavermintDriver_Create"), nullptr);
    EXPECT_NE(::dlsym(handle, "QuavermintDriver_InstallPlatform"), nullptr);
    // Keep this mangled name in step with the function it stands for: dlsym also answers null for
    // a name that does not exist at all.
    EXPECT_EQ(::dlsym(handle, "_ZN10quavermint6driver11driverStateEv"), nullptr) << "internals stay hidden";
}

} // namespace
} // namespace quavermint::test
