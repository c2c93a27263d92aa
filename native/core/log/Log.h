#pragma once

// Logging for every deliverable but the driver. Log through the macros below so each line carries
// the calling file and line ("[%s:%#]" in the pattern):
//
//     QM_LOG_INFO("CaptureEngine: started pid={}", pid);
//
// They go to spdlog's default logger, which initLogging() sets up once per process.
#include <spdlog/spdlog.h>

#define QM_LOG_TRACE(...) SPDLOG_TRACE(__VA_ARGS__)
#define QM_LOG_DEBUG(...) SPDLOG_DEBUG(__VA_ARGS__)
#define QM_LOG_INFO(...) SPDLOG_INFO(__VA_ARGS__)
#define QM_LOG_WARN(...) SPDLOG_WARN(__VA_ARGS__)
#define QM_LOG_ERROR(...) SPDLOG_ERROR(__VA_ARGS__)
#define QM_LOG_CRITICAL(...) SPDLOG_CRITICAL(__VA_ARGS__)
