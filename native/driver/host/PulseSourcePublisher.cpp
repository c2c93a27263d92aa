#include "driver/host/PulseSourcePublisher.h"

#include "core/log/Log.h"
#include "driver/host/ServerCommand.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quavermint::driverhost {

// ---- the server connection ---------------------------------------------------------------------

struct PulseSourcePublisher::Server {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::atomic<bool> lost{false};

    // Touched with the loop's lock held (the loop thread holds it while it runs callbacks).
    std::uint32_t sourceIndex = PA_INVALID_INDEX;
    std::uint32_t pipeModule = PA_INVALID_INDEX;
    std::uint32_t commandModule = PA_INVALID_INDEX;
    bool listening = false;
    std::uint64_t sourceEvents = 0; // the server's announcements of sources, of any source
    ListenerCallback onListeners;

    ~Server() {
        if (loop == nullptr) {
            return;
        }
        if (context != nullptr) {
            pa_threaded_mainloop_lock(loop);
            pa_context_disconnect(context);
            pa_threaded_mainloop_unlock(loop);
        }
        pa_threaded_mainloop_stop(loop);
        if (context != nullptr) {
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(loop);
    }

    void setListening(bool value) {
        if (listening != value) {
            listening = value;
            if (onListeners) {
                onListeners(value);
            }
        }
    }
};

namespace {

using Server = PulseSourcePublisher::Server;

class LoopLock final {
public:
    explicit LoopLock(pa_threaded_mainloop* loop_) : loop(loop_) { pa_threaded_mainloop_lock(loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop;
};

// With the loop locked: waits until the operation is done (or cancelled with the connection).
bool finish(Server& server, pa_operation* operation) {
    if (operation == nullptr) {
        return false;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(server.loop);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

std::string serverError(const Server& server) { return pa_strerror(pa_context_errno(server.context)); }

// Replies collected by the callbacks below; each callback signals the waiting thread.
struct SourceReply {
    Server* server;
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    bool running = false;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int last, void* userdata) {
    auto* reply = static_cast<SourceReply*>(userdata);
    if (last == 0 && info != nullptr) {
        reply->found = true;
        reply->index = info->index;
        reply->ownerModule = info->owner_module;
        reply->running = info->state == PA_SOURCE_RUNNING;
    }
    pa_threaded_mainloop_signal(reply->server->loop, 0);
}

struct ModuleEntry {
    std::uint32_t index;
    std::string name;
    std::string argument;
};

struct ModuleReply {
    Server* server;
    std::vector<ModuleEntry> modules;
};

void onModuleInfo(pa_context*, const pa_module_info* info, int last, void* userdata) {
    auto* reply = static_cast<ModuleReply*>(userdata);
    if (last == 0 && info != nullptr) {
        reply->modules.push_back(
            ModuleEntry{info->index, info->name != nullptr ? info->name : "", info->argument != nullptr ? info->argument : ""});
    }
    pa_threaded_mainloop_signal(reply->server->loop, 0);
}

struct IndexReply {
    Server* server;
    std::uint32_t index = PA_INVALID_INDEX;
};

void onIndex(pa_context*, std::uint32_t index, void* userdata) {
    auto* reply = static_cast<IndexReply*>(userdata);
    reply->index = index;
    pa_threaded_mainloop_signal(reply->server->loop, 0);
}

struct SuccessReply {
    Server* server;
    bool success = false;
};

void onSuccess(pa_context*, int success, void* userdata) {
    auto* reply = static_cast<SuccessReply*>(userdata);
    reply->success = success != 0;
    pa_threaded_mainloop_signal(reply->server->loop, 0);
}

void onContextState(pa_context* context, void* userdata) {
    auto* server = static_cast<Server*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        if (!server->lost.exchange(true) && state == PA_CONTEXT_FAILED) {
            QM_LOG_ERROR("DriverHost: lost the sound server: {}", serverError(*server));
        }
        server->setListening(false);
    }
    pa_threaded_mainloop_signal(server->loop, 0);
}

void onListenerState(pa_context*, const pa_source_info* info, int last, void* userdata) {
    auto* server = static_cast<Server*>(userdata);
    if (last == 0 && info != nullptr && info->index == server->sourceIndex) {
        server->setListening(info->state == PA_SOURCE_RUNNING);
    }
}

void onSourceEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index, void* userdata) {
    auto* server = static_cast<Server*>(userdata);
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) {
        return;
    }
    ++server->sourceEvents;
    pa_threaded_mainloop_signal(server->loop, 0); // a publish may be waiting for its source
    if (index != server->sourceIndex) {
        return;
    }
    if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        QM_LOG_ERROR("DriverHost: the sound server removed the source");
        server->sourceIndex = PA_INVALID_INDEX;
        server->setListening(false);
        return;
    }
    pa_operation* query = pa_context_get_source_info_by_index(context, index, &onListenerState, server);
    if (query != nullptr) {
        pa_operation_unref(query); // answered later on this thread
    }
}

// Text that may stand in a module argument or a command line without quoting rules of its own.
bool isPlainPath(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-';
    });
}

bool isPlainName(const std::string& text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f && c != '\'' && c != '"' && c != '\\';
    });
}

SourceReply findSource(Server& server, const std::string& name) {
    SourceReply reply{&server};
    finish(server, pa_context_get_source_info_by_name(server.context, name.c_str(), &onSourceInfo, &reply));
    return reply;
}

std::vector<ModuleEntry> listModules(Server& server) {
    ModuleReply reply{&server, {}};
    finish(server, pa_context_get_module_info_list(server.context, &onModuleInfo, &reply));
    return reply.modules;
}

std::uint32_t loadModule(Server& server, const char* name, const std::string& arguments) {
    IndexReply reply{&server};
    finish(server, pa_context_load_module(server.context, name, arguments.c_str(), &onIndex, &reply));
    return reply.index;
}

bool unloadModule(Server& server, std::uint32_t index) {
    SuccessReply reply{&server};
    return finish(server, pa_context_unload_module(server.context, index, &onSuccess, &reply)) && reply.success;
}

struct Deadline {
    Server* server;
    bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->server->loop, 0);
}

// The source `name`, once the server lists it. PipeWire's server answers a module load before it
// lists the module's source to this client, so a source missing at first is looked for again at
// each announcement of a source (the subscription must already run), until `timeout` passes.
SourceReply awaitSource(Server& server, const std::string& name, std::chrono::milliseconds timeout) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(server.loop);
    Deadline deadline{&server};
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &when, &onDeadline, &deadline);
    SourceReply reply{&server};
    for (;;) {
        const std::uint64_t seen = server.sourceEvents;
        reply = findSource(server, name);
        if (reply.found || deadline.passed || server.lost.load()) {
            break;
        }
        while (server.sourceEvents == seen && !deadline.passed && !server.lost.load()) {
            pa_threaded_mainloop_wait(server.loop);
        }
    }
    api->time_free(timer);
    return reply;
}

} // namespace

// ---- the publisher -----------------------------------------------------------------------------

PulseSourcePublisher::PulseSourcePublisher(Settings settings_) : settings(std::move(settings_)) {
    if (!isPlainPath(settings.folder.string()) || !isPlainPath(settings.sourceName)
        || settings.sourceName.find('/') != std::string::npos) {
        throw PublishError("DriverHost: the source name and its folder may hold only letters, digits and / . _ -");
    }
    server = std::make_unique<Server>();
    server->loop = pa_threaded_mainloop_new();
    if (server->loop == nullptr) {
        throw PublishError("DriverHost: cannot create the sound-server loop");
    }
    server->context = pa_context_new(pa_threaded_mainloop_get_api(server->loop), "QuavermintDriverHost");
    if (server->context == nullptr) {
        throw PublishError("DriverHost: cannot create a sound-server context");
    }
    pa_context_set_state_callback(server->context, &onContextState, server.get());
    if (pa_context_connect(server->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(server->loop) < 0) {
        throw PublishError("DriverHost: cannot reach the sound server: " + serverError(*server));
    }
    LoopLock lock(server->loop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(server->context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            throw PublishError("DriverHost: cannot reach the sound server: " + serverError(*server));
        }
        pa_threaded_mainloop_wait(server->loop);
    }
}

PulseSourcePublisher::~PulseSourcePublisher() {
    for (int fd : {pipeWriter, pipeDrainer}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!server || server->loop == nullptr || server->context == nullptr) {
        return;
    }
    LoopLock lock(server->loop);
    server->onListeners = nullptr;
    server->sourceIndex = PA_INVALID_INDEX; // its removal below is ours, not news
    if (!server->lost.load()) {
        for (std::uint32_t module : {server->pipeModule, server->commandModule}) {
            if (module != PA_INVALID_INDEX) {
                unloadModule(*server, module);
            }
        }
    }
    ::unlink(commandSocketPath().c_str());
}

void PulseSourcePublisher::publish(const std::string& description, ListenerCallback onListeners) {
    if (!isPlainName(description)) {
        throw PublishError("DriverHost: '" + description + "' cannot be a source description");
    }
    removeLeftovers();
    {
        LoopLock lock(server->loop);
        const std::string arguments = "source_name=" + settings.sourceName + " file=" + pipePath().string()
            + " format=float32le rate=" + std::to_string(settings.rate) + " channels="
            + std::to_string(settings.channels) + " source_properties=\"device.description='" + description
            + "' device.class='sound' device.icon_name='audio-input-microphone'\"";
        // Followed before the module loads, so that the arrival of its source cannot slip by.
        pa_context_set_subscribe_callback(server->context, &onSourceEvent, server.get());
        SuccessReply subscribed{server.get()};
        if (!finish(*server, pa_context_subscribe(server->context, PA_SUBSCRIPTION_MASK_SOURCE, &onSuccess, &subscribed))
            || !subscribed.success) {
            throw PublishError("DriverHost: cannot follow the source's listeners: " + serverError(*server));
        }
        server->pipeModule = loadModule(*server, "module-pipe-source", arguments);
        if (server->pipeModule == PA_INVALID_INDEX) {
            throw PublishError("DriverHost: the sound server did not load the pipe source: " + serverError(*server));
        }
        const SourceReply source = awaitSource(*server, settings.sourceName, settings.timeout);
        if (!source.found) {
            throw PublishError("DriverHost: the pipe source did not appear");
        }
        server->sourceIndex = source.index;
        server->onListeners = std::move(onListeners);
        server->setListening(findSource(*server, settings.sourceName).running);
    }
    openPipe();
    loadCommandSocket();
    QM_LOG_INFO("DriverHost: published '{}' as source {} ({} Hz, {} channels)", description, settings.sourceName,
        settings.rate, settings.channels);
}

void PulseSourcePublisher::removeLeftovers() {
    LoopLock lock(server->loop);
    const std::vector<ModuleEntry> modules = listModules(*server);
    const SourceReply existing = findSource(*server, settings.sourceName);
    if (existing.found) {
        const auto owner = std::find_if(modules.begin(), modules.end(),
            [&](const ModuleEntry& m) { return m.index == existing.ownerModule; });
        const bool ours = owner != modules.end() && owner->name == "module-pipe-source"
            && owner->argument.find("file=" + pipePath().string()) != std::string::npos;
        if (!ours) {
            throw PublishError("DriverHost: a source named '" + settings.sourceName + "' exists and is not ours");
        }
        QM_LOG_WARN("DriverHost: removing the source an earlier host left behind (module {})", owner->index);
        unloadModule(*server, owner->index);
    }
    for (const ModuleEntry& module : modules) {
        if (module.name == "module-cli-protocol-unix"
            && module.argument.find("socket=" + commandSocketPath().string()) != std::string::npos) {
            unloadModule(*server, module.index);
        }
    }
    // The pipe source makes its pipe itself and refuses a path that exists.
    ::unlink(pipePath().c_str());
    ::unlink(commandSocketPath().c_str());
}

void PulseSourcePublisher::openPipe() {
    // The source holds the pipe open for reading and writing, so opening the writing end never
    // waits. O_NONBLOCK: a full pipe drops audio instead of stalling the IO thread.
    pipeWriter = ::open(pipePath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    pipeDrainer = ::open(pipePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (pipeWriter < 0 || pipeDrainer < 0) {
        throw PublishError("DriverHost: cannot open the source's pipe: " + std::string(std::strerror(errno)));
    }
}

void PulseSourcePublisher::loadCommandSocket() {
    LoopLock lock(server->loop);
    server->commandModule = loadModule(*server, "module-cli-protocol-unix", "socket=" + commandSocketPath().string());
    canRename = server->commandModule != PA_INVALID_INDEX;
    if (!canRename) {
        QM_LOG_WARN("DriverHost: the sound server offers no command socket; the source keeps its name");
    }
}

bool PulseSourcePublisher::setDescription(const std::string& description) {
    if (!canRename || !isPlainName(description)) {
        QM_LOG_WARN("DriverHost: cannot rename the source to '{}'", description);
        return false;
    }
    const std::string command =
        "update-source-proplist " + settings.sourceName + " device.description='" + description + "'";
    const std::optional<std::string> answer = sendServerCommand(commandSocketPath().string(), command, settings.timeout);
    if (!answer || !answer->empty()) {
        QM_LOG_WARN("DriverHost: the sound server did not rename the source: {}", answer ? *answer : "no answer");
        return false;
    }
    QM_LOG_INFO("DriverHost: the source is now named '{}'", description);
    return true;
}

void PulseSourcePublisher::write(std::span<const float> frames) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames.data());
    std::size_t length = frames.size_bytes();
    const std::size_t frameBytes = settings.channels * sizeof(float);
    // Finish a frame a short write cut, so the stream never slips out of frame alignment.
    if (!partialFrame.empty()) {
        const ssize_t n = ::write(pipeWriter, partialFrame.data(), partialFrame.size());
        if (n > 0) {
            partialFrame.erase(partialFrame.begin(), partialFrame.begin() + n);
        }
        if (!partialFrame.empty()) {
            dropped.fetch_add(length, std::memory_order_relaxed);
            return;
        }
    }
    // A full pipe takes what fits (or nothing); the partial frame is finished above next time.
    const ssize_t written = length > 0 ? ::write(pipeWriter, bytes, length) : 0;
    const std::size_t done = written > 0 ? static_cast<std::size_t>(written) : 0;
    if (done % frameBytes != 0) {
        const std::size_t rest = frameBytes - done % frameBytes;
        partialFrame.assign(bytes + done, bytes + done + rest);
    }
    const std::size_t kept = done + (done % frameBytes != 0 ? frameBytes - done % frameBytes : 0);
    if (kept < length) {
        dropped.fetch_add(length - kept, std::memory_order_relaxed);
    }
}

void PulseSourcePublisher::discardPending() {
    std::uint8_t buffer[4096];
    while (::read(pipeDrainer, buffer, sizeof buffer) > 0) {
    }
}

bool PulseSourcePublisher::connected() const { return !server->lost.load(); }

} // namespace quavermint::driverhost
