/*
 * Opens sound servers from spec strings: a `sim:` spec with a scenario file must give a working
 * server that knows the file's devices, and a spec that cannot be opened must throw
 * SoundServerUnavailable with the reason.
 */
#include "platform/hal/backends/SoundServerFactory.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quavermint::hal {
namespace {

using testing::HasSubstr;

std::string errorOf(const std::string& spec)
{
    try {
        openSoundServer(spec);
    } catch (const SoundServerUnavailable& e) {
        // The message is copied into the returned string before the exception object goes away.
        return e.what();
    }
    return "(opened)";
}

TEST(SoundServerFactory, OpensASimWorldFromAScenarioFile)
{
    test::TempDir dir("qm-hal-factory");
    const auto path = dir / "world.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openSoundServer reads it.
    std::ofstream(path) << R"({"clock": "driven", "devices": [
        {"name": "Speakers", "uid": "sim.speakers", "output": [2], "defaultOutput": true}]})";

    auto server = openSoundServer("sim:" + path.string());

    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->backendName(), "sim");
    ObjectId speakers = kNoObject;
    ASSERT_EQ(server->translateUidToDevice("sim.speakers", speakers), Status::ok);
    EXPECT_NE(speakers, kNoObject);
}

TEST(SoundServerFactory, RefusesWhatItCannotOpenWithTheReason)
{
    EXPECT_THAT(errorOf("alsa"), HasSubstr("unknown backend \"alsa\""));
    EXPECT_THAT(errorOf("sim:"), HasSubstr("needs a scenario file"));
    EXPECT_THAT(errorOf("sim:/nonexistent/world.json"), HasSubstr("cannot read"));
}

} // namespace
} // namespace quavermint::hal
