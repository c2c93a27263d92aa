#include "app/vst/WrapperPrivateState.h"

namespace quavermint::vst3state {
namespace {

// JUCE's var markers in a stream (juce_Variant.cpp).
enum Marker : unsigned char {
    kInt = 1,
    kBoolTrue = 2,
    kBoolFalse = 3,
    kDouble = 4,
    kString = 5,
    kInt64 = 6,
    kArray = 7,
    kBinary = 8,
    kUndefined = 9,
};

constexpr int kMaxProperties = 64;

// Reads what JUCE's InputStream reads, within `size` bytes; every read fails rather than run past.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : data(data), size(size) {}

    std::size_t left() const { return size - at; }

    bool skip(std::size_t count) {
        if (count > left()) {
            return false;
        }
        at += count;
        return true;
    }

    bool byte(unsigned char& value) {
        if (left() < 1) {
            return false;
        }
        value = data[at++];
        return true;
    }

    // A string up to its terminating zero; `length` without it.
    bool string(std::size_t& length) {
        for (std::size_t end = at; end < size; ++end) {
            if (data[end] == 0) {
                length = end - at;
                at = end + 1;
                return true;
            }
        }
        return false;
    }

    // OutputStream::writeCompressedInt: a byte with the count of value bytes (1 to 4) and the sign
    // in its top bit, then the magnitude's bytes, least significant first.
    bool compressedInt(std::int64_t& value) {
        unsigned char head = 0;
        if (!byte(head)) {
            return false;
        }
        const int count = head & 0x7F;
        if (count > 4 || static_cast<std::size_t>(count) > left()) {
            return false;
        }
        std::uint32_t magnitude = 0;
        for (int i = 0; i < count; ++i) {
            magnitude |= static_cast<std::uint32_t>(data[at++]) << (8 * i);
        }
        const auto signedMagnitude = static_cast<std::int64_t>(static_cast<std::int32_t>(magnitude));
        value = (head & 0x80) != 0 ? -signedMagnitude : signedMagnitude;
        return true;
    }

private:
    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
};

// var::writeToStream: the byte count (marker included), the marker, the value.
bool plainValue(Bytes& in) {
    std::int64_t length = 0;
    if (!in.compressedInt(length)) {
        return false;
    }
    if (length <= 0) {
        return true; // an empty var: nothing follows
    }
    if (static_cast<std::uint64_t>(length) > in.left()) {
        return false;
    }
    unsigned char marker = 0;
    in.byte(marker);
    const auto rest = static_cast<std::size_t>(length - 1);
    switch (marker) {
    case kBoolTrue:
    case kBoolFalse:
    case kUndefined:
        return rest == 0;
    case kInt:
        return rest == 4 && in.skip(rest);
    case kDouble:
    case kInt64:
        return rest == 8 && in.skip(rest);
    case kString:
        return in.skip(rest);
    case kArray:  // each element read again, with a count of its own
    case kBinary: // an empty one sends JUCE's comparison of values into memcmp with null
    default:      // none of them is what the wrapper writes
        return false;
    }
}

} // namespace

bool isPlainPrivateTree(const unsigned char* data, std::size_t size) noexcept {
    Bytes in(data, size);
    std::size_t typeLength = 0;
    if (!in.string(typeLength) || typeLength == 0) {
        return false;
    }
    std::int64_t properties = 0;
    if (!in.compressedInt(properties) || properties < 0 || properties > kMaxProperties) {
        return false;
    }
    for (std::int64_t i = 0; i < properties; ++i) {
        std::size_t nameLength = 0;
        if (!in.string(nameLength) || nameLength == 0 || !plainValue(in)) {
            return false;
        }
    }
    std::int64_t children = 0;
    return in.compressedInt(children) && children == 0;
}

bool privateDataIsSound(const char* state, std::size_t stateSize, std::uint64_t privateSize) noexcept {
    const std::size_t framing = kPrivateDataMarker.size() + 2 * sizeof(std::uint64_t);
    if (state == nullptr || stateSize < framing || privateSize > kMaxPrivateDataBytes ||
        privateSize > stateSize - framing) {
        return false;
    }
    if (privateSize == 0) {
        return true; // the wrapper reads nothing
    }
    const std::size_t start = stateSize - kPrivateDataMarker.size() - sizeof(std::uint64_t) -
                              static_cast<std::size_t>(privateSize);
    return isPlainPrivateTree(reinterpret_cast<const unsigned char*>(state) + start,
                              static_cast<std::size_t>(privateSize));
}

} // namespace quavermint::vst3state
