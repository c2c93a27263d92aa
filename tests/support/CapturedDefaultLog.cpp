/*
 * The constructor keeps the old default logger and installs one that writes to a string stream,
 * which text() reads.
 */
#include "support/CapturedDefaultLog.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace quavermint::test {

CapturedDefaultLog::CapturedDefaultLog()
    : previous_(spdlog::default_logger()), stream_(std::make_shared<std::ostringstream>()) {
    // The sink keeps only a reference to the stream, so stream_ has to live as long as the sink is
    // used.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
    logger_ = std::make_shared<spdlog::logger>("captured", sink);
    logger_->set_pattern("%l: %v");
    logger_->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger_);
}

CapturedDefaultLog::~CapturedDefaultLog() { spdlog::set_default_logger(previous_); }

std::string CapturedDefaultLog::text() const {
    logger_->flush();
    return stream_->str();
}

} // namespace quavermint::test
