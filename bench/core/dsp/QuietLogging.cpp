#include <spdlog/spdlog.h>

namespace {

// The filters log their set-up at info level on every construction; keep the benchmark's table readable.
const bool quiet = [] {
    spdlog::set_level(spdlog::level::warn);
    return true;
}();

} // namespace
