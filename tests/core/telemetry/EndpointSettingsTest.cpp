/*
 * Checks where the reporting addresses and the crash handler come from. Values are read from a
 * settings file in the user's support folder, and environment variables override them unless they
 * are empty. A telemetry host becomes an HTTPS endpoint only if it is a plain host with an
 * optional port. The last group checks how the configured handler path sets the crash handler
 * options and what is logged about it.
 */
#include "core/log/Log.h"
#include "core/telemetry/EndpointSettings.h"
#include "core/telemetry/Reporter.h"
#include "core/telemetry/Sentry.h"
#include "support/CaseName.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace quavermint {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty home folder and clears the four variables, so neither the developer's
// settings file nor the environment shows through.
class Endpoints : public testing::Test {
protected:
    test::ScopedHome home;
    test::ScopedEnv noUrl{"QUAVERMINT_CRASH_REPORT_URL", nullptr};
    test::ScopedEnv noHost{"QUAVERMINT_TELEMETRY_HOST", nullptr};
    test::ScopedEnv noHandler{"QUAVERMINT_CRASH_HANDLER", nullptr};
    test::ScopedEnv noFeed{"QUAVERMINT_UPDATE_FEED_URL", nullptr};
};

TEST_F(Endpoints, SettingsFileIsInTheApplicationSupportFolder) {
    EXPECT_EQ(endpointSettingsFile(), home.path() / "Library" / "Application Support" / "Quavermint" / "reporting.conf");
}

TEST_F(Endpoints, NothingConfiguredMeansEmpty) {
    const EndpointSettings settings = loadEndpointSettings(endpointSettingsFile());
    EXPECT_EQ(settings.crashReportUrl, "");
    EXPECT_EQ(settings.telemetryHost, "");
    EXPECT_EQ(settings.crashHandler, "");
    EXPECT_EQ(settings.updateFeedUrl, "");
}

TEST_F(Endpoints, FileGivesValuesAndTheEnvironmentOverridesThem) {
    // The fresh home has no support folder yet, and the stream below would not create it.
    fs::create_directories(endpointSettingsFile().parent_path());
    // Covers a comment, blanks around key and value, an unknown key and a line without an equals
    // sign. The last two must be skipped without spoiling the values before them.
    std::ofstream(endpointSettingsFile()) << "# where reports go\n"
                                             "  crash_report_url = http://127.0.0.1:9/api/1/store  \n"
                                             "telemetry_host=127.0.0.1:8443\n"
                                             "update_feed_url=http://127.0.0.1:9/feed.json\n"
                                             "unknown=ignored\n"
                                             "no equals sign\n";
    EndpointSettings settings = loadEndpointSettings(endpointSettingsFile());
    EXPECT_EQ(settings.crashReportUrl, "http://127.0.0.1:9/api/1/store");
    EXPECT_EQ(settings.telemetryHost, "127.0.0.1:8443");
    EXPECT_EQ(settings.updateFeedUrl, "http://127.0.0.1:9/feed.json");

    // These override the fixture's cleared variables until the test ends. One has a value and must
    // win; the other is empty, so the file's value must remain.
    test::ScopedEnv host("QUAVERMINT_TELEMETRY_HOST", "127.0.0.2");
    test::ScopedEnv emptyUrl("QUAVERMINT_CRASH_REPORT_URL", "");
    settings = loadEndpointSettings(endpointSettingsFile());
    EXPECT_EQ(settings.telemetryHost, "127.0.0.2");
    EXPECT_EQ(settings.crashReportUrl, "http://127.0.0.1:9/api/1/store") << "an empty variable does not count";
}

// An empty endpoint means the host is refused. `why` is printed when a case fails.
struct HostCase {
    const char* why;
    std::string host;
    std::string endpoint;
};

class FunnelEndpoint : public testing::TestWithParam<HostCase> {};

TEST_P(FunnelEndpoint, IsHttpsOnThePlainHost) {
    EXPECT_EQ(funnelEndpointForHost(GetParam().host), GetParam().endpoint) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Cases, FunnelEndpoint, testing::Values(
    HostCase{"a host name", "funnel.example", "https://funnel.example/functions/v1/funnel"},
    HostCase{"host and port", "127.0.0.1:8443", "https://127.0.0.1:8443/functions/v1/funnel"},
    HostCase{"none", "", ""},
    HostCase{"a path would change the endpoint", "evil.example/x", ""},
    HostCase{"credentials", "user@evil.example", ""},
    HostCase{"a query", "a.example?x", ""},
    HostCase{"a fragment", "a.example#x", ""},
    HostCase{"a blank", "a example", ""},
    HostCase{"a line break", "a.example\nHost: b", ""}), test::caseName<HostCase>);

// The log is captured from the start of each test, so messages from configureCrashHandler() can be
// counted or shown to be absent.
class CrashHandlerPath : public Endpoints {
protected:
    test::LogLineCapture log;
    test::TempDir dir{"qm-handler"};
};

TEST_F(CrashHandlerPath, NoneConfiguredKeepsTheInProcessHandlerQuietly) {
    reporting::Options options;
    sentry::detail::configureCrashHandler(options);
    // Enabled with an empty path stands for the in-process handler. Disabled, as in the tests
    // below, means that crashes are not recorded at all.
    EXPECT_TRUE(options.crashHandler);
    EXPECT_EQ(options.handlerPath, "");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CrashHandlerPath, ExecutableFileIsUsed) {
    const fs::path handler = dir / "crash_handler";
    // The content does not matter because the handler is not run here; the mode set on the next
    // line decides.
    std::ofstream(handler) << "#!/bin/true\n";
    ::chmod(handler.c_str(), 0755);
    test::ScopedEnv configured("QUAVERMINT_CRASH_HANDLER", handler.c_str());
    reporting::Options options;
    sentry::detail::configureCrashHandler(options);
    EXPECT_TRUE(options.crashHandler);
    EXPECT_EQ(options.handlerPath, handler.string());
    EXPECT_EQ(log.count("Crashpad: handler at '" + handler.string() + "'", spdlog::level::info), 1);
}

TEST_F(CrashHandlerPath, FileWithoutExecutePermissionIsAPackagingFault) {
    const fs::path handler = dir / "crash_handler";
    // Same path and variable as in the test before, now with a mode that lacks execute permission.
    // It is set explicitly, so the result does not depend on the umask.
    std::ofstream(handler) << "not executable\n";
    ::chmod(handler.c_str(), 0644);
    test::ScopedEnv configured("QUAVERMINT_CRASH_HANDLER", handler.c_str());
    reporting::Options options;
    sentry::detail::configureCrashHandler(options);
    EXPECT_FALSE(options.crashHandler) << "crash reporting stays off for this process";
    // The rejected path is not kept in the options, so nothing later can try to start it.
    EXPECT_EQ(options.handlerPath, "");
    EXPECT_EQ(log.count("Crashpad: handler missing or not executable at '" + handler.string() +
                            "' -- crash reporting disabled for this process. The app continues normally; this is a "
                            "packaging fault, not a runtime one.",
                        spdlog::level::warn),
              1);
}

TEST_F(CrashHandlerPath, RelativeNameIsLookedForBesideOurModule) {
    test::ScopedEnv configured("QUAVERMINT_CRASH_HANDLER", "qm-no-such-handler");
    reporting::Options options;
    sentry::detail::configureCrashHandler(options);
    EXPECT_FALSE(options.crashHandler);
    const std::string line = log.find("Crashpad: handler missing or not executable at '");
    // A slash directly before the name shows that a folder was put in front. The next check makes
    // sure the bare name does not appear between the quotes.
    EXPECT_NE(line.find("/qm-no-such-handler'"), std::string::npos) << line;
    EXPECT_EQ(line.find("'qm-no-such-handler'"), std::string::npos) << "made absolute: " << line;
}

TEST_F(CrashHandlerPath, DirectoryIsNotAHandler) {
    // Directories usually carry execute permission too, so a check of the permission alone would
    // accept this one.
    test::ScopedEnv configured("QUAVERMINT_CRASH_HANDLER", dir.str().c_str());
    reporting::Options options;
    sentry::detail::configureCrashHandler(options);
    EXPECT_FALSE(options.crashHandler);
}

} // namespace
} // namespace quavermint
