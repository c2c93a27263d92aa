#pragma once

// Reads the XML property lists that launch agents are written in: the subset of dict, key, string,
// array, true, false and integer elements inside one plist element, with the XML prologue, a
// DOCTYPE without an internal subset, comments and the five predefined entities (and numeric
// character references). Anything else is an error, never a guess.
//
// A plain function over a text: no files, no state, so fuzzers and tests can call it directly.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quavermint::launchd {

struct PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::vector<PlistEntry>; // in the file's order; keys are unique

struct PlistValue {
    std::variant<std::string, bool, std::int64_t, PlistArray, PlistDict> value;

    const std::string* asString() const { return std::get_if<std::string>(&value); }
    const bool* asBool() const { return std::get_if<bool>(&value); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value); }
    const PlistArray* asArray() const { return std::get_if<PlistArray>(&value); }
    const PlistDict* asDict() const { return std::get_if<PlistDict>(&value); }
    // The value of `key` when this is a dictionary that has it, else null.
    const PlistValue* find(std::string_view key) const;
};

struct PlistEntry {
    std::string key;
    PlistValue value;
};

class PlistError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kPlistMaxDepth = 64;

// The value inside the plist element. Throws PlistError naming the fault and its byte offset.
PlistValue parsePlist(std::string_view text);

} // namespace quavermint::launchd
