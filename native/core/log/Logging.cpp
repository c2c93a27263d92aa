#include "core/log/Logging.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace quavermint {

namespace {
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%s:%#] %v";
constexpr auto kFlushInterval = std::chrono::seconds(3);
} // namespace

void initLogging(const std::string& directory, const std::string& fileName) {
    const std::filesystem::path folder(directory);
    std::filesystem::create_directories(folder);

    auto stderrSink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    auto mainSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder / fileName).string(), kMainLogMaxBytes, kMainLogFiles, false);
    auto tailSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder / tailLogName(fileName)).string(), kTailLogMaxBytes, kTailLogFiles, false);

    auto logger = std::make_shared<spdlog::logger>(
        "", spdlog::sinks_init_list{stderrSink, mainSink, tailSink});
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::warn);

    spdlog::set_default_logger(logger);
    spdlog::flush_every(kFlushInterval);
}

std::string tailLogName(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos) {
        return fileName + "-recent";
    }
    return fileName.substr(0, dot) + "-recent" + fileName.substr(dot);
}

} // namespace quavermint
