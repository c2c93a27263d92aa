#include "core/log/Logging.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quavermint {

namespace {
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%s:%#] %v";
constexpr auto kFlushInterval = std::chrono::seconds(3);

// Creates the missing folders of `folder` with mode 0700 (the logs name hosts and take paths).
void createLogFolders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const std::filesystem::path& part : folder) {
        current /= part;
        if (!current.empty() && ::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error("cannot create the log folder", current,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    if (!std::filesystem::is_directory(folder)) {
        throw std::filesystem::filesystem_error("not a folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    }
}

// Log files are the user's only: a new file (the first, or the next after a rotation) is made
// with mode 0600 before the sink opens it, one left wider by an older version is narrowed, and a
// link in a log file's place is refused rather than followed.
spdlog::file_event_handlers privateFileHandlers() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == ELOOP) {
            throw spdlog::spdlog_ex("a link stands in place of the log file " + file); // never written through
        }
    };
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
        if (stream != nullptr) {
            [[maybe_unused]] const int narrowed = ::fchmod(::fileno(stream), 0600);
        }
    };
    return handlers;
}

} // namespace

void initLogging(const std::string& directory, const std::string& fileName) {
    const std::filesystem::path folder(directory);
    createLogFolders(folder);

    auto stderrSink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    auto mainSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder / fileName).string(), kMainLogMaxBytes, kMainLogFiles, false, privateFileHandlers());
    auto tailSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder / tailLogName(fileName)).string(), kTailLogMaxBytes, kTailLogFiles, false, privateFileHandlers());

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
