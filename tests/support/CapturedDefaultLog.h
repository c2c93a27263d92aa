#pragma once

// Replaces the process's default logger with one that writes into memory for the object's lifetime
// (the previous default comes back afterwards), so a test can check what was logged. Level info.
#include <spdlog/logger.h>

#include <memory>
#include <sstream>
#include <string>

namespace quavermint::test {

class CapturedDefaultLog final {
public:
    CapturedDefaultLog();
    ~CapturedDefaultLog();
    CapturedDefaultLog(const CapturedDefaultLog&) = delete;
    CapturedDefaultLog& operator=(const CapturedDefaultLog&) = delete;

    // Everything logged so far, one line per message ("level: text").
    std::string text() const;

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<std::ostringstream> stream_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace quavermint::test
