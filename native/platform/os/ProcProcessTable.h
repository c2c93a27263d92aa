#pragma once

#include "platform/os/ProcessTable.h"

#include <filesystem>

namespace quavermint::os {

// The process table of this machine, read from /proc on every call (nothing is cached).
// `procRoot` lets tests point it at a folder laid out like /proc.
class ProcProcessTable final : public IProcessTable {
public:
    explicit ProcProcessTable(std::filesystem::path procRoot = "/proc");

    std::optional<ProcessShortInfo> shortInfo(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid) const override;
    // The kernel's command name, completed from the executable's file name when the kernel cut it
    // to 15 bytes (a name the Mac would show whole); at most kMaxProcessNameBytes bytes.
    std::optional<std::string> processName(std::int32_t pid) const override;
    std::vector<std::int32_t> pids() const override;
    // From the process's control groups ("app-flatpak-<id>-<n>.scope").
    std::optional<std::string> sandboxAppId(std::int32_t pid) const override;

private:
    std::filesystem::path processDir(std::int32_t pid) const;

    std::filesystem::path procRoot_;
};

// The table of this machine, shared by everything in the process (it holds no state).
const IProcessTable& systemProcessTable();

} // namespace quavermint::os
