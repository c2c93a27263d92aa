#pragma once

// Header-only so that test support needs no logging library of its own: the tests that use it
// link quavermint_log.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quavermint::test {

// Makes spdlog's default logger record every line (trace and up) for the object's lifetime and
// restores the previous default logger afterwards. Lines may come from any thread, but every
// thread that logs must be gone before the capture is: declare it before the objects that own them.
class LogLineCapture final {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text; // the message only, without pattern decorations
    };

    LogLineCapture() : sink(std::make_shared<Sink>()), previous(spdlog::default_logger())
    {
        auto logger = std::make_shared<spdlog::logger>("qm-log-capture", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogLineCapture() { spdlog::set_default_logger(previous); }
    LogLineCapture(const LogLineCapture&) = delete;
    LogLineCapture& operator=(const LogLineCapture&) = delete;

    std::vector<Line> lines() const { return sink->snapshot(); }

    // Lines whose text contains `needle`.
    int count(const std::string& needle) const
    {
        int n = 0;
        for (const Line& line : lines()) {
            n += line.text.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // Lines at `level` whose text contains `needle`.
    int count(const std::string& needle, spdlog::level::level_enum level) const
    {
        int n = 0;
        for (const Line& line : lines()) {
            n += (line.level == level && line.text.find(needle) != std::string::npos) ? 1 : 0;
        }
        return n;
    }

    bool contains(const std::string& needle) const { return count(needle) > 0; }

    // The first line containing `needle`, empty when none.
    std::string find(const std::string& needle) const
    {
        for (const Line& line : lines()) {
            if (line.text.find(needle) != std::string::npos) {
                return line.text;
            }
        }
        return {};
    }

    void clear() { sink->reset(); }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Line> snapshot()
        {
            std::lock_guard lock(mutex_);
            return recorded;
        }
        void reset()
        {
            std::lock_guard lock(mutex_);
            recorded.clear();
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            recorded.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}

    private:
        std::vector<Line> recorded; // guarded by base_sink's mutex_
    };

    std::shared_ptr<Sink> sink;
    std::shared_ptr<spdlog::logger> previous;
};

} // namespace quavermint::test
