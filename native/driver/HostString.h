#pragma once

// Makes the reference-counted string handles of the host interface. Header-only on purpose: the
// module and the host each compile their own copy, and every string remembers the functions of the
// side that made it (see StringObject), so either side may drop the last reference.
//
// A string stays valid only while the module that made it is loaded; hosts never unload a driver
// while they hold its strings.
#include "driver/HostInterface.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace quavermint::host {

namespace string_detail {

struct OwnedString final : StringObject {
    mutable std::atomic<std::uint32_t> references{1};
    std::string text;
};

inline void retainOwned(const StringObject* string) {
    // Relaxed: taking another reference publishes nothing.
    static_cast<const OwnedString*>(string)->references.fetch_add(1, std::memory_order_relaxed);
}

inline void releaseOwned(const StringObject* string) {
    auto* owned = const_cast<OwnedString*>(static_cast<const OwnedString*>(string));
    // Acquire-release: the thread that frees must see every use made through other references.
    if (owned->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete owned;
    }
}

inline const char* ownedText(const StringObject* string) {
    return static_cast<const OwnedString*>(string)->text.c_str();
}

inline constexpr StringFunctions kOwnedStringFunctions{&retainOwned, &releaseOwned, &ownedText};

} // namespace string_detail

// A new string with one reference, owned by the caller. Returns null only when memory runs out.
inline StringRef createString(std::string_view text) noexcept {
    auto* owned = new (std::nothrow) string_detail::OwnedString;
    if (owned == nullptr) {
        return nullptr;
    }
    owned->functions = &string_detail::kOwnedStringFunctions;
    try {
        owned->text.assign(text);
    } catch (...) {
        delete owned;
        return nullptr;
    }
    return owned;
}

// Takes over one reference and releases it when it goes; for code that holds strings in C++.
class StringHandle final {
public:
    StringHandle() = default;
    explicit StringHandle(StringRef adopted) : string(adopted) {}
    ~StringHandle() { releaseString(string); }
    StringHandle(StringHandle&& other) noexcept : string(other.string) { other.string = nullptr; }
    StringHandle& operator=(StringHandle&& other) noexcept {
        if (this != &other) {
            releaseString(string);
            string = other.string;
            other.string = nullptr;
        }
        return *this;
    }
    StringHandle(const StringHandle&) = delete;
    StringHandle& operator=(const StringHandle&) = delete;

    StringRef get() const { return string; }
    std::string text() const { return string != nullptr ? std::string(stringText(string)) : std::string(); }
    explicit operator bool() const { return string != nullptr; }

private:
    StringRef string = nullptr;
};

} // namespace quavermint::host
