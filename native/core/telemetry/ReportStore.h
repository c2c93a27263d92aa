#pragma once

// The reporting database folder: one JSON file per event in "events", crash records of dying processes
// in "crashes", open sessions in "sessions". Several processes of the user share the folder (the
// application, the service and the plug-in all use the same one), so a file is claimed by renaming it
// before a process works on it.
//
// Not thread-safe by itself: the reporter serialises its calls. No function throws.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::reporting {

class ReportStore final {
public:
    explicit ReportStore(std::filesystem::path database);

    // Creates the folders. False when they cannot be created.
    bool prepare() const;

    const std::filesystem::path& database() const { return database_; }
    std::filesystem::path eventsDir() const { return database_ / "events"; }
    std::filesystem::path crashesDir() const { return database_ / "crashes"; }
    std::filesystem::path sessionsDir() const { return database_ / "sessions"; }

    // Writes `json` as "<id>.json" in the events folder through a unique temporary sibling; the path,
    // or nothing when the write failed.
    std::optional<std::filesystem::path> writeEvent(const std::string& id, const std::string& json) const;

    // Event files waiting to be sent, oldest first.
    std::vector<std::filesystem::path> pendingEvents() const;

    // Keeps the newest `keep` event files and removes the rest.
    void prune(size_t keep) const;

    // Renames `file` to a name only this process uses; the new path, or nothing when another process
    // took it first. `release` gives it back under its old name.
    std::optional<std::filesystem::path> claim(const std::filesystem::path& file) const;
    void release(const std::filesystem::path& claimed, const std::filesystem::path& original) const;

    // Gives back files that processes which no longer run had claimed.
    void recoverAbandonedClaims() const;

private:
    std::filesystem::path database_;
};

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

} // namespace quavermint::reporting
