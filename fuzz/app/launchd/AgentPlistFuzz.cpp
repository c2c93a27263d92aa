// The launch agents' property lists, as the supervisor reads them on bootstrap: the text through
// parsePlist, then agentFromPlist. Whatever the bytes, the only failures are PlistError and
// AgentDefinitionError. What the reader keeps survives a write and a read: the value written back
// as a property list reads back to the same value. An agent it accepts names a valid label and
// an absolute program, with pauses inside their bounds.
#include "app/launchd/AgentDefinition.h"
#include "app/launchd/PlistReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace quavermint::launchd;

void escaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
}

void written(std::string& out, const PlistValue& value) {
    if (const std::string* text = value.asString()) {
        out += "<string>";
        escaped(out, *text);
        out += "</string>";
    } else if (const bool* flag = value.asBool()) {
        out += *flag ? "<true/>" : "<false/>";
    } else if (const std::int64_t* number = value.asInteger()) {
        out += "<integer>" + std::to_string(*number) + "</integer>";
    } else if (const PlistArray* items = value.asArray()) {
        out += "<array>";
        for (const PlistValue& item : *items) {
            written(out, item);
        }
        out += "</array>";
    } else if (const PlistDict* entries = value.asDict()) {
        out += "<dict>";
        for (const PlistEntry& entry : *entries) {
            out += "<key>";
            escaped(out, entry.key);
            out += "</key>";
            written(out, entry.value);
        }
        out += "</dict>";
    }
}

bool same(const PlistValue& a, const PlistValue& b);

bool sameItems(const PlistArray& a, const PlistArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool sameEntries(const PlistDict& a, const PlistDict& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || !same(a[i].value, b[i].value)) {
            return false;
        }
    }
    return true;
}

bool same(const PlistValue& a, const PlistValue& b) {
    if (a.value.index() != b.value.index()) {
        return false;
    }
    if (a.asArray() != nullptr) {
        return sameItems(*a.asArray(), *b.asArray());
    }
    if (a.asDict() != nullptr) {
        return sameEntries(*a.asDict(), *b.asDict());
    }
    if (a.asString() != nullptr) {
        return *a.asString() == *b.asString();
    }
    if (a.asBool() != nullptr) {
        return *a.asBool() == *b.asBool();
    }
    return *a.asInteger() == *b.asInteger();
}

void checkAgent(const PlistValue& plist) {
    AgentDefinition agent;
    try {
        agent = agentFromPlist(plist);
    } catch (const AgentDefinitionError&) {
        return;
    }
    if (!isValidLabel(agent.label) || agent.program.empty() || agent.program.front() != '/' ||
        agent.arguments.empty() || agent.throttle.count() < 0 || agent.throttle.count() > 86400 ||
        agent.exitTimeout.count() < 0 || agent.exitTimeout.count() > 86400) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PlistValue plist;
    try {
        plist = parsePlist(text);
    } catch (const PlistError&) {
        return 0;
    }
    std::string again = "<plist version=\"1.0\">";
    written(again, plist);
    again += "</plist>";
    try {
        if (!same(parsePlist(again), plist)) {
            __builtin_trap();
        }
    } catch (const PlistError&) {
        __builtin_trap(); // a value the reader gave must read back
    }
    checkAgent(plist);
    return 0;
}
