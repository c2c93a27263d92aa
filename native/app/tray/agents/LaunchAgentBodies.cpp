/*
 * Builds the XML property lists of the two agents as strings, without touching the disk. Each
 * function feeds keys and values in a fixed order to a BodyWriter, which handles escaping and
 * indentation and wraps the result in the common prologue and epilogue. Reordering keys or
 * changing white space changes the bytes, so an installed file would count as changed and a loaded
 * service would be restarted at the next install.
 */
#include "app/tray/agents/LaunchAgentBodies.h"

#include <string_view>

namespace quavermint::launch_agent {
namespace {

constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";
constexpr std::string_view kEpilogue = "</dict>\n</plist>\n";

// Works in a single pass over the input, so the ampersands it inserts are not escaped again: "A&B
// <x>" becomes "A&amp;B &lt;x&gt;". Quotes can stay, as the text goes between tags and not into
// attributes.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// One key or value per line, indented with tabs.
class BodyWriter final {
public:
    BodyWriter() : text_(kPrologue) {}

    BodyWriter& key(std::string_view name) { return line("<key>" + escaped(name) + "</key>"); }
    BodyWriter& string(std::string_view value) { return line("<string>" + escaped(value) + "</string>"); }
    BodyWriter& boolean(bool value) { return line(value ? "<true/>" : "<false/>"); }
    BodyWriter& integer(int value) { return line("<integer>" + std::to_string(value) + "</integer>"); }
    // The opening tag is written before the depth grows and the closing tag after it shrinks, so
    // both stand at the same indent. Nothing checks the pairing: the caller must close what it
    // opens, with the same name.
    BodyWriter& open(std::string_view element) {
        line("<" + std::string(element) + ">");
        ++depth_;
        return *this;
    }
    BodyWriter& close(std::string_view element) {
        --depth_;
        return line("</" + std::string(element) + ">");
    }
    std::string finish() { return text_ + std::string(kEpilogue); }

private:
    BodyWriter& line(const std::string& content) {
        text_.append(static_cast<std::size_t>(depth_), '\t');
        text_ += content;
        text_ += '\n';
        return *this;
    }

    std::string text_;
    // Starts at 1 because the prologue has already opened the outer dict.
    int depth_ = 1;
};

} // namespace

std::string serviceAgentBody(const AgentPrograms& programs, bool onDemand) {
    BodyWriter body;
    body.key("Label").string(kServiceLabel);
    body.key("ProgramArguments").open("array").string(programs.serviceProgram).close("array");
    body.key("MachServices").open("dict").key("com.quavermint.daemon.xpc").boolean(true).close("dict");
    // The always-on form starts at load and is kept alive; the on-demand form does neither and
    // relies on a request for the Mach service declared above.
    body.key("RunAtLoad").boolean(!onDemand);
    body.key("KeepAlive").boolean(!onDemand);
    if (!onDemand) {
        // launchd reads this as the least number of seconds between two starts, which matters only
        // when it restarts the service by itself.
        body.key("ThrottleInterval").integer(5);
    }
    body.key("ProcessType").string("Interactive");
    body.key("AssociatedBundleIdentifiers").string(kAppLabel);
    body.key("StandardOutPath").string(programs.serviceLogDir + "/daemon_stdout.log");
    body.key("StandardErrorPath").string(programs.serviceLogDir + "/daemon_stderr.log");
    return body.finish();
}

std::string appAgentBody(const AgentPrograms& programs, bool onDemand) {
    BodyWriter body;
    body.key("Label").string(kAppLabel);
    body.key("ProgramArguments").open("array").string(programs.appProgram).close("array");
    body.key("RunAtLoad").boolean(!onDemand);
    // False in both forms, so an application the user quits is not started again by launchd.
    body.key("KeepAlive").boolean(false);
    body.key("ProcessType").string("Interactive");
    body.key("AssociatedBundleIdentifiers").string(kAppLabel);
    body.key("LimitLoadToSessionType").string("Aqua");
    return body.finish();
}

} // namespace quavermint::launch_agent
