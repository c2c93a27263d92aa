#pragma once

// A freshly loaded driver with a driven platform and a recording host, in a folder of its own.
#include "driver/LoadedDriver.h"
#include "driver/ManualPlatform.h"
#include "driver/RecordingHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace quavermint::test {

class DriverFixture : public testing::Test {
protected:
    void SetUp() override { driver = std::make_unique<LoadedDriver>(env.folder(), platform, host); }
    void TearDown() override { driver.reset(); }

    DriverTestEnvironment env;
    ManualPlatform platform;
    RecordingHost host;
    std::unique_ptr<LoadedDriver> driver;
};

} // namespace quavermint::test
