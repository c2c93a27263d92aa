#include "app/tray/recording/NewTakeFile.h"

#include "core/util/PrivateFile.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quavermint {
namespace {

constexpr int kRandomTries = 4;

int createExclusive(const juce::File& path)
{
    return util::createNewPrivateFile(path.getFullPathName().toStdString());
}

juce::File withSuffix(const juce::File& wanted, const juce::String& suffix)
{
    return wanted.getSiblingFile(wanted.getFileNameWithoutExtension() + suffix + wanted.getFileExtension());
}

// mkostemps makes the random part with O_EXCL and mode 0600.
NewTakeFile createWithRandomSuffix(const juce::File& wanted)
{
    NewTakeFile made;
    const juce::String extension = wanted.getFileExtension();
    const std::string pattern = withSuffix(wanted, "-XXXXXX").getFullPathName().toStdString();
    for (int i = 0; i < kRandomTries; ++i) {
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        const int fd = ::mkostemps(path.data(), static_cast<int>(extension.getNumBytesAsUTF8()), O_CLOEXEC);
        if (fd >= 0) {
            made.fd.reset(fd);
            made.file = juce::File(juce::String::fromUTF8(path.data()));
            return made;
        }
        made.error = errno;
        if (made.error != EEXIST) {
            break;
        }
    }
    return made;
}

} // namespace

NewTakeFile createNewTakeFile(const juce::File& wanted)
{
    NewTakeFile made;
    for (int counter = 1; counter <= kTakeNameCounterTries; ++counter) {
        const juce::File candidate = counter == 1 ? wanted : withSuffix(wanted, "-" + juce::String(counter));
        const int fd = createExclusive(candidate);
        if (fd >= 0) {
            made.fd.reset(fd);
            made.file = candidate;
            return made;
        }
        made.error = errno;
        if (made.error != EEXIST) {
            made.file = candidate;
            return made; // no such folder, no right to write there, ...: another name will not help
        }
    }
    made = createWithRandomSuffix(wanted);
    if (!made.fd) {
        made.file = wanted;
    }
    return made;
}

} // namespace quavermint
