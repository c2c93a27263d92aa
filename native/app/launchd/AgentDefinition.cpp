/*
 * Turns a parsed property list into an AgentDefinition, or throws AgentDefinitionError at the
 * first key that breaks a rule. agentFromPlist fetches its values through small typed readers: an
 * absent key gives a default, a key of the wrong type throws, so a mistyped key never passes for a
 * missing one. The program and its arguments are read first, then each fills in for the other, and
 * only then is the path checked.
 */
#include "app/launchd/AgentDefinition.h"

#include <algorithm>

namespace quavermint::launchd {
namespace {

// [[noreturn]] lets stringsKey end in a call to this without a return value.
[[noreturn]] void fail(const std::string& why) { throw AgentDefinitionError(why); }

// An absent key and an empty string both come back empty, so callers cannot tell them apart.
std::string stringKey(const PlistValue& plist, const char* key) {
    const PlistValue* value = plist.find(key);
    if (value == nullptr) {
        return {};
    }
    if (value->asString() == nullptr) {
        fail(std::string(key) + " must be a string");
    }
    return *value->asString();
}

bool boolKey(const PlistValue& plist, const char* key) {
    const PlistValue* value = plist.find(key);
    if (value == nullptr) {
        return false;
    }
    if (value->asBool() == nullptr) {
        fail(std::string(key) + " must be true or false");
    }
    return *value->asBool();
}

std::chrono::seconds secondsKey(const PlistValue& plist, const char* key, std::chrono::seconds fallback) {
    const PlistValue* value = plist.find(key);
    if (value == nullptr) {
        return fallback;
    }
    // A day is far beyond any sensible pause and keeps the arithmetic on time points safe.
    if (value->asInteger() == nullptr || *value->asInteger() < 0 || *value->asInteger() > 86400) {
        fail(std::string(key) + " must be an integer of seconds from 0 to 86400");
    }
    return std::chrono::seconds(*value->asInteger());
}

// A lone string becomes a list of one: "Aqua" gives {"Aqua"}. An empty array gives the same result
// as an absent key.
std::vector<std::string> stringsKey(const PlistValue& plist, const char* key) {
    const PlistValue* value = plist.find(key);
    if (value == nullptr) {
        return {};
    }
    if (value->asString() != nullptr) {
        return {*value->asString()};
    }
    std::vector<std::string> strings;
    if (value->asArray() != nullptr) {
        for (const PlistValue& item : *value->asArray()) {
            if (item.asString() == nullptr) {
                fail(std::string(key) + " must hold strings only");
            }
            strings.push_back(*item.asString());
        }
        return strings;
    }
    fail(std::string(key) + " must be a string or an array of strings");
}

} // namespace

bool isValidLabel(const std::string& label) {
    if (label.empty() || label.size() > 255) {
        return false;
    }
    return std::all_of(label.begin(), label.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the
        // comparison; as unsigned it is 195 and passes.
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F && c != '/' && c != '"';
    });
}

bool AgentDefinition::loadsInSession(bool graphical) const {
    if (sessionTypes.empty()) {
        return true;
    }
    // A list without "Aqua", such as {"Background"}, loads in neither kind of session.
    return graphical && std::find(sessionTypes.begin(), sessionTypes.end(), "Aqua") != sessionTypes.end();
}

AgentDefinition agentFromPlist(const PlistValue& plist) {
    if (plist.asDict() == nullptr) {
        fail("the property list is not a dict");
    }
    AgentDefinition agent;
    agent.label = stringKey(plist, "Label");
    if (!isValidLabel(agent.label)) {
        fail("Label must be 1 to 255 printable characters without blanks, '/' or '\"'");
    }
    // stringsKey would take a lone string, so anything but an array is refused beforehand.
    const PlistValue* arguments = plist.find("ProgramArguments");
    if (arguments != nullptr && arguments->asArray() == nullptr) {
        fail("ProgramArguments must be an array of strings");
    }
    agent.arguments = stringsKey(plist, "ProgramArguments");
    agent.program = stringKey(plist, "Program");
    if (agent.program.empty() && !agent.arguments.empty()) {
        agent.program = agent.arguments.front();
    }
    // Keeps arguments[0] present when only Program is given. With both missing this stores one
    // empty string, and the path check below then throws.
    if (agent.arguments.empty()) {
        agent.arguments = {agent.program};
    }
    // Programs are never looked up in PATH: what runs is exactly what the file names.
    if (agent.program.empty() || agent.program.front() != '/') {
        fail("the program (Program or ProgramArguments[0]) must be an absolute path");
    }
    agent.runAtLoad = boolKey(plist, "RunAtLoad");
    // boolKey would refuse a dict too, but its message would not mention conditions.
    if (const PlistValue* keepAlive = plist.find("KeepAlive"); keepAlive != nullptr && keepAlive->asBool() == nullptr) {
        fail("KeepAlive must be true or false (conditions are not supported)");
    }
    agent.keepAlive = boolKey(plist, "KeepAlive");
    // 0 is accepted and stored as it is; kMinimumThrottle is not applied here.
    agent.throttle = secondsKey(plist, "ThrottleInterval", AgentDefinition::kDefaultThrottle);
    agent.exitTimeout = secondsKey(plist, "ExitTimeOut", AgentDefinition::kDefaultExitTimeout);
    agent.standardOutPath = stringKey(plist, "StandardOutPath");
    agent.standardErrorPath = stringKey(plist, "StandardErrorPath");
    agent.sessionTypes = stringsKey(plist, "LimitLoadToSessionType");
    return agent;
}

} // namespace quavermint::launchd
