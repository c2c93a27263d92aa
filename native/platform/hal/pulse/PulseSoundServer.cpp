// PulseSoundServer: the connection, the server's events and the mirror they keep.
#include "platform/hal/pulse/PulseSoundServer.h"

#include "core/log/Log.h"
#include "platform/hal/SoundServerUnavailable.h"
#include "platform/hal/pulse/AggregateIo.h"
#include "platform/hal/pulse/ProcessFacts.h"
#include "platform/hal/pulse/PulseLoop.h"
#include "platform/hal/pulse/PulseMirror.h"
#include "platform/hal/pulse/RecordStream.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>

namespace quavermint::hal::pulse {

// The pa callbacks of the backend. All run on the loop thread with the loop lock held.
struct PulseCallbacks {
    static PulseSoundServer& server(void* userdata) { return *static_cast<PulseSoundServer*>(userdata); }

    // Ready starts the load of the server's state; failed and terminated both go to contextLost(),
    // whether the connection had been up or was still being made.
    static void contextState(pa_context* context, void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        if (context != self.context_) {
            return; // an old connection
        }
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self.contextReady();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self.contextLost();
            break;
        default:
            break;
        }
    }

    static void subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                             void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        if (context == self.context_) {
            // The type packs two values into one number: 0x22 splits into facility 0x02, a sink
            // input, and kind 0x20, a removal.
            self.onEvent(type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK, type & PA_SUBSCRIPTION_EVENT_TYPE_MASK, index);
        }
    }

    static void reconnectTimer(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        // The event must be freed by hand, and the pointer cleared before anything below calls
        // scheduleReconnect(), which does nothing while a timer is set.
        api->time_free(event);
        self.reconnectTimer_ = nullptr;
        if (self.deadContext_ != nullptr) {
            pa_context_unref(self.deadContext_);
            self.deadContext_ = nullptr;
        }
        // A false result means that no context is left whose state callback could bring about
        // another attempt, so the retry is armed here. After a true result, contextLost() sees to
        // it.
        if (!self.closing_ && !self.connectContext()) {
            self.scheduleReconnect();
        }
    }

    // --- the full state, read once per connection ----------------------------------------------
    static void serverInfoLoad(pa_context* context, const pa_server_info* info, void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        // A reply to an old connection's request must not count towards the current load.
        if (context != self.context_) {
            return;
        }
        if (info != nullptr) {
            self.updateServer(*info);
        }
        // A failed reply is counted too; otherwise pendingLoads_ would not reach zero and the load
        // would hang.
        self.loadStep(info != nullptr);
    }

    // The answer to a server event. It belongs to no load, so it leaves the load counter alone.
    static void serverInfo(pa_context* context, const pa_server_info* info, void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        if (context == self.context_ && info != nullptr) {
            self.updateServer(*info);
        }
    }

    // The library calls this once per object with eol 0, then once more to close the list, with
    // eol positive at the end or negative on an error. Three sinks therefore make four calls:
    // three go to Update and the fourth to loadStep().
    template <typename Info, void (PulseSoundServer::*Update)(std::uint32_t, const Info*)>
    static void listItem(pa_context* context, const Info* info, int eol, void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        if (context != self.context_) {
            return;
        }
        if (eol == 0 && info != nullptr) {
            (self.*Update)(info->index, info);
            return;
        }
        self.loadStep(eol > 0);
    }

    // --- one object, after its event ------------------------------------------------------------
    // An object gone before the answer (eol < 0) needs nothing: its removal event follows.
    template <typename Info, void (PulseSoundServer::*Update)(std::uint32_t, const Info*)>
    static void oneItem(pa_context* context, const Info* info, int eol, void* userdata)
    {
        PulseSoundServer& self = server(userdata);
        // The closing call of a successful answer has a positive eol and no info, so it is skipped
        // as well.
        if (context == self.context_ && eol == 0 && info != nullptr) {
            (self.*Update)(info->index, info);
        }
    }
};

namespace {
std::string programName()
{
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}
} // namespace

std::shared_ptr<ISoundServer> openPulseSoundServer() { return openPulseSoundServer(PulseOptions{}); }

std::shared_ptr<ISoundServer> openPulseSoundServer(PulseOptions options)
{
    return std::make_shared<PulseSoundServer>(std::move(options));
}

// --- construction ---------------------------------------------------------------------------------

PulseSoundServer::PulseSoundServer(PulseOptions options)
    : options_(std::move(options)),
      applicationId_(options_.applicationId.empty() ? defaultApplicationId() : options_.applicationId),
      mirror_(std::make_unique<PulseMirror>())
{
    try {
        loop_ = std::make_unique<PulseLoop>();
    } catch (const std::exception& e) {
        throw SoundServerUnavailable(std::string("PulseAudio: ") + e.what());
    }
    bool started = false;
    {
        // The loop lock covers only the connect call. It must be free during the wait below, or
        // the loop thread could not carry the connection forward.
        LoopLock lock(*loop_);
        started = connectContext();
    }
    std::unique_lock lock(mutex_);
    // Ends early on success, once the state has been loaded, or as soon as the first attempt has
    // failed; a refused connection need not use up the whole time-out.
    const bool answered = started && connectionChanged_.wait_for(lock, options_.connectTimeout, [this] {
        return connected_ || firstAttemptOver_;
    });
    if (!connected_) {
        // lastError_ is meaningful only if the attempt came to an end; after a time-out there is
        // no error to quote.
        const std::string why = !started || answered ? lastError_ : "no answer in time";
        // shutdown() takes the loop lock and then mutex_, so mutex_ must be free here. It is
        // called by hand because the destructor does not run when a constructor throws.
        lock.unlock();
        shutdown();
        throw SoundServerUnavailable("PulseAudio: cannot reach the sound server"
                                     + (options_.server.empty() ? std::string() : " at " + options_.server) + ": "
                                     + why);
    }
    QM_LOG_INFO("Sound server: connected to {} as \"{}\"", mirror_->serverName, applicationId_);
}

PulseSoundServer::~PulseSoundServer() { shutdown(); }

// Tears down in order of dependence: timers, record streams, contexts, and the loop last, since
// the others are released through it or under its lock. A second call finds no loop and returns.
void PulseSoundServer::shutdown()
{
    if (!loop_) {
        return;
    }
    {
        LoopLock lock(*loop_);
        // From here on scheduleReconnect() arms no new timer.
        closing_ = true;
        for (pa_time_event** timer : {&reconnectTimer_, &repairTimer_}) {
            if (*timer != nullptr) {
                loop_->api()->time_free(*timer);
                *timer = nullptr;
            }
        }
        {
            // The loop lock comes first and mutex_ second, as elsewhere in the backend; taking
            // them the other way round could deadlock with the loop thread.
            std::lock_guard state(mutex_);
            for (auto& [id, aggregate] : aggregates_) {
                for (auto& stream : aggregate->streams) {
                    closeRecordStream(*stream);
                }
                aggregate->streams.clear();
            }
        }
        // deadContext_ is set if a lost connection was still waiting for the reconnect timer to
        // release it.
        for (pa_context** context : {&context_, &deadContext_}) {
            if (*context != nullptr) {
                // Disconnecting changes the context's state, so the callbacks go first; otherwise
                // contextLost() would run in the middle of the teardown.
                pa_context_set_state_callback(*context, nullptr, nullptr);
                pa_context_set_subscribe_callback(*context, nullptr, nullptr);
                pa_context_disconnect(*context);
                pa_context_unref(*context);
                *context = nullptr;
            }
        }
    }
    // Outside the block above, because the LoopLock there uses the loop until its scope ends.
    loop_.reset();
}

// Builds an id from the program's name, without the prefix, in lower case and with other
// characters than letters, digits, '-' and '_' dropped. "QuavermintProbe" gives
// "com.quavermint.probe", "my tool" gives "com.quavermint.mytool", and "Quavermint" alone gives
// "com.quavermint.app".
std::string PulseSoundServer::defaultApplicationId() const
{
    std::string name = programName();
    constexpr std::string_view kPrefix = "Quavermint";
    if (name.rfind(kPrefix, 0) == 0) {
        name = name.substr(kPrefix.size());
        if (name.empty()) {
            name = "app";
        }
    }
    std::string id;
    // The character is taken as unsigned because isalnum() and tolower() are undefined for
    // negative values.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            id += static_cast<char>(std::tolower(c));
        }
    }
    return "com.quavermint." + (id.empty() ? std::string("app") : id);
}

// --- the connection (loop lock held) --------------------------------------------------------------

bool PulseSoundServer::connectContext()
{
    // The context copies the properties, so the list is freed straight after the context is made.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, applicationId_.c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options_.applicationName.c_str());
    context_ = pa_context_new_with_proplist(loop_->api(), options_.applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) {
        std::lock_guard lock(mutex_);
        lastError_ = "pa_context_new failed";
        // Each way an attempt can fail sets this flag and notifies, because the constructor may be
        // waiting for it.
        firstAttemptOver_ = true;
        connectionChanged_.notify_all();
        return false;
    }
    // Set before connecting, since the state can change while pa_context_connect() is still
    // running; context_ is already in place, so contextState() accepts such a call.
    pa_context_set_state_callback(context_, &PulseCallbacks::contextState, this);
    pa_context_set_subscribe_callback(context_, &PulseCallbacks::subscription, this);
    // A null server name lets the library pick its default server. The flag below keeps it from
    // starting a daemon of its own.
    const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context_ != nullptr) {
        // (A connection that fails at once may already have gone through contextLost, which
        // took the context and schedules the next attempt.)
        std::lock_guard lock(mutex_);
        // The error has to be read while the context still exists.
        lastError_ = pa_strerror(pa_context_errno(context_));
        firstAttemptOver_ = true;
        connectionChanged_.notify_all();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_unref(context_);
        context_ = nullptr;
        return false;
    }
    return true;
}

void PulseSoundServer::contextReady()
{
    {
        std::lock_guard lock(mutex_);
        // Kept until the load is complete, so that loadStep() can announce the whole difference at
        // once rather than object by object.
        loadBefore_ = snapshot();
    }
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                          | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                                          | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT
                                                          | PA_SUBSCRIPTION_MASK_SERVER);
    // Subscribing comes before reading the state: a change made during the load then still brings
    // an event. In the other order, a change between the two would be missed.
    if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    requestFullState();
}

// Sends five requests and counts those that went out; each one sent ends in a single loadStep().
// The replies arrive on the loop thread after this returns, so the count is complete before the
// first of them lowers it.
void PulseSoundServer::requestFullState()
{
    pendingLoads_ = 0;
    loadFailed_ = false;
    auto sent = [this](pa_operation* op) {
        if (op != nullptr) {
            ++pendingLoads_;
            // Gives up our reference only; the request goes on and its callback still comes.
            pa_operation_unref(op);
        } else {
            loadFailed_ = true;
        }
    };
    using C = PulseCallbacks;
    sent(pa_context_get_server_info(context_, &C::serverInfoLoad, this));
    sent(pa_context_get_sink_info_list(context_, &C::listItem<pa_sink_info, &PulseSoundServer::updateSink>, this));
    sent(pa_context_get_source_info_list(context_, &C::listItem<pa_source_info, &PulseSoundServer::updateSource>,
                                         this));
    sent(pa_context_get_sink_input_info_list(
        context_, &C::listItem<pa_sink_input_info, &PulseSoundServer::updateSinkInput>, this));
    sent(pa_context_get_source_output_info_list(
        context_, &C::listItem<pa_source_output_info, &PulseSoundServer::updateSourceOutput>, this));
    // If no request went out, no reply will come to notice the failure, so it is handled here. If
    // some did, the last reply sees loadFailed_ and disconnects.
    if (loadFailed_ && pendingLoads_ == 0) {
        pa_context_disconnect(context_); // ends in contextLost, which reconnects
    }
}

void PulseSoundServer::loadStep(bool succeeded)
{
    loadFailed_ = loadFailed_ || !succeeded;
    // Stray replies outside a load are ignored. With five requests sent, the first four replies
    // return here and the fifth goes on.
    if (pendingLoads_ <= 0 || --pendingLoads_ > 0) {
        return;
    }
    if (loadFailed_) {
        QM_LOG_WARN("Sound server: could not read the server's state ({}); reconnecting",
                    pa_strerror(pa_context_errno(context_)));
        // Done before mutex_ is taken, because contextLost() can run inside this call and locks
        // it.
        pa_context_disconnect(context_); // ends in contextLost, which reconnects
        return;
    }
    std::lock_guard lock(mutex_);
    // Set before the announcement, so that from now on each change to the mirror is announced by
    // itself.
    connected_ = true;
    firstAttemptOver_ = true;
    connectionChanged_.notify_all();
    announceChanges(loadBefore_);
    loadBefore_.clear();
    reconcileStreams();
    QM_LOG_INFO("Sound server: {} sinks, {} sources, {} process objects", mirror_->sinks.size(),
                mirror_->sources.size(), mirror_->processes.size());
}

// Moves from a working or half-made connection to none: the mirror is emptied, waiting threads are
// woken, the change is announced and a retry is armed. Since the mirror's records go, devices and
// processes get new ids after a reconnect, even if the server reports the same ones.
void PulseSoundServer::contextLost()
{
    // Read first, because context_ is null further down.
    const std::string why = pa_strerror(pa_context_errno(context_));
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    if (deadContext_ != nullptr) {
        pa_context_unref(deadContext_);
    }
    deadContext_ = context_; // released by the reconnect timer, outside its own callback
    context_ = nullptr;
    pendingLoads_ = 0;
    bool wasConnected = false;
    {
        std::lock_guard lock(mutex_);
        wasConnected = connected_;
        // While connected, the mirror is what was last announced. During a load it is half filled,
        // so the snapshot from before the load is compared instead. This has to come before
        // connected_ is reset and the mirror cleared.
        const Snapshot before = connected_ ? snapshot() : std::move(loadBefore_);
        loadBefore_.clear();
        connected_ = false;
        lastError_ = why;
        firstAttemptOver_ = true;
        connectionChanged_.notify_all();
        streamsChanged_.notify_all(); // a start that waits for its streams gives up
        mirror_->clear();
        reconcileStreams(); // every record stream is dead with the connection
        announceChanges(before);
    }
    if (closing_) {
        return;
    }
    // Logged for a lost connection but not for a failed retry, which would otherwise repeat the
    // line at each interval.
    if (wasConnected) {
        QM_LOG_WARN("Sound server: connection lost ({}); reconnecting every {} ms", why,
                    options_.reconnectInterval.count());
    }
    scheduleReconnect();
}

// Keeps at most one timer pending, so several failures in a row lead to one attempt.
void PulseSoundServer::scheduleReconnect()
{
    if (reconnectTimer_ != nullptr || closing_) {
        return;
    }
    timeval when{};
    gettimeofday(&when, nullptr);
    // The timer takes a wall-clock time, not a delay, so the interval is added to the current
    // time; 2000 ms becomes 2000000 usec.
    pa_timeval_add(&when, static_cast<pa_usec_t>(options_.reconnectInterval.count()) * PA_USEC_PER_MSEC);
    reconnectTimer_ = loop_->api()->time_new(loop_->api(), &when, &PulseCallbacks::reconnectTimer, this);
}

// --- events and the mirror (loop thread) ------------------------------------------------------------

void PulseSoundServer::onEvent(std::uint32_t facility, std::uint32_t type, std::uint32_t index)
{
    using C = PulseCallbacks;
    // An event carries only an index. New and changed objects are therefore queried and the reply
    // updates the mirror, while a removed one can no longer be queried and is dropped at once
    // through a null info.
    const bool removed = type == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_operation* op = nullptr;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (removed) {
            updateSink(index, nullptr);
        } else {
            op = pa_context_get_sink_info_by_index(context_, index,
                                                   &C::oneItem<pa_sink_info, &PulseSoundServer::updateSink>, this);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed) {
            updateSource(index, nullptr);
        } else {
            op = pa_context_get_source_info_by_index(
                context_, index, &C::oneItem<pa_source_info, &PulseSoundServer::updateSource>, this);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        if (removed) {
            updateSinkInput(index, nullptr);
        } else {
            op = pa_context_get_sink_input_info(
                context_, index, &C::oneItem<pa_sink_input_info, &PulseSoundServer::updateSinkInput>, this);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        if (removed) {
            updateSourceOutput(index, nullptr);
        } else {
            op = pa_context_get_source_output_info(
                context_, index, &C::oneItem<pa_source_output_info, &PulseSoundServer::updateSourceOutput>, this);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        // This event concerns the server as a whole, so the index is unused and there is no
        // removal to handle.
        op = pa_context_get_server_info(context_, &C::serverInfo, this);
        break;
    default:
        break;
    }
    if (op != nullptr) {
        pa_operation_unref(op);
    }
}

void PulseSoundServer::updateServer(const pa_server_info& info)
{
    std::lock_guard lock(mutex_);
    // Each update takes its snapshot before touching the mirror, for afterMirrorChange() to
    // compare with. During a load the comparison is skipped, so the cost of a snapshot is saved.
    const Snapshot before = connected_ ? snapshot() : Snapshot{};
    mirror_->defaultSinkName = info.default_sink_name != nullptr ? info.default_sink_name : "";
    mirror_->defaultSourceName = info.default_source_name != nullptr ? info.default_source_name : "";
    mirror_->serverName = std::string(info.server_name != nullptr ? info.server_name : "sound server") + " "
        + (info.server_version != nullptr ? info.server_version : "");
    afterMirrorChange(before);
}

namespace {
// Keeps the ids of a device that is already known; gives a new one its ids.
void carryIds(DeviceRecord& record, const std::map<std::uint32_t, DeviceRecord>& known,
              const std::function<ObjectId()>& newId)
{
    // Callers hold on to these ids, so a changed device must keep them. A removed device's record
    // is erased, so an index that the server uses again gets fresh ids.
    auto it = known.find(record.index);
    if (it != known.end()) {
        record.id = it->second.id;
        record.streamId = it->second.streamId;
    } else {
        record.id = newId();
        record.streamId = newId();
    }
}
} // namespace

void PulseSoundServer::updateSink(std::uint32_t index, const pa_sink_info* info)
{
    std::lock_guard lock(mutex_);
    const Snapshot before = connected_ ? snapshot() : Snapshot{};
    if (info == nullptr) {
        mirror_->sinks.erase(index);
    } else {
        DeviceRecord record = deviceFromSink(*info);
        // Must come before the assignment below, which overwrites the record that holds the old
        // ids.
        carryIds(record, mirror_->sinks, [this] { return newId(); });
        mirror_->sinks[index] = std::move(record);
    }
    afterMirrorChange(before);
}

void PulseSoundServer::updateSource(std::uint32_t index, const pa_source_info* info)
{
    std::lock_guard lock(mutex_);
    const Snapshot before = connected_ ? snapshot() : Snapshot{};
    std::optional<DeviceRecord> record = info != nullptr ? deviceFromSource(*info) : std::nullopt;
    // Both cases erase; for a monitor that was not stored this does nothing.
    if (!record) {
        mirror_->sources.erase(index); // gone, or a monitor
    } else {
        carryIds(*record, mirror_->sources, [this] { return newId(); });
        mirror_->sources[index] = std::move(*record);
    }
    afterMirrorChange(before);
}

void PulseSoundServer::updateSinkInput(std::uint32_t index, const pa_sink_input_info* info)
{
    std::lock_guard lock(mutex_);
    const Snapshot before = connected_ ? snapshot() : Snapshot{};
    if (info == nullptr) {
        mirror_->sinkInputs.erase(index);
    } else {
        // Client streams have no object id of their own, so the record is simply replaced.
        mirror_->sinkInputs[index] = streamFromSinkInput(*info);
    }
    // The process records derive from the streams, so they are brought up to date before the
    // change is announced; otherwise the announcement would miss a process that came or went.
    syncProcesses();
    afterMirrorChange(before);
}

void PulseSoundServer::updateSourceOutput(std::uint32_t index, const pa_source_output_info* info)
{
    std::lock_guard lock(mutex_);
    const Snapshot before = connected_ ? snapshot() : Snapshot{};
    if (info == nullptr) {
        mirror_->sourceOutputs.erase(index);
    } else {
        mirror_->sourceOutputs[index] = streamFromSourceOutput(*info);
    }
    syncProcesses();
    afterMirrorChange(before);
}

// Rebuilds the process records from the client streams, with mutex_ held. The pointers in first
// lead into the mirror's stream maps, which stay unchanged throughout.
void PulseSoundServer::syncProcesses()
{
    // The first stream of each pid names the process; a later one may add an application id.
    std::map<std::int32_t, const ClientStream*> first;
    std::map<std::int32_t, std::string> applicationIds;
    // Sink inputs come before source outputs, each in index order, and emplace() keeps the first
    // entry. If pid 4000 has sink input 7 without an application id and source output 3 with one,
    // input 7 names the process and output 3 supplies the id.
    for (const auto* streams : {&mirror_->sinkInputs, &mirror_->sourceOutputs}) {
        for (const auto& [index, stream] : *streams) {
            // Streams without a known pid belong to no process object.
            if (stream.pid <= 0) {
                continue;
            }
            first.emplace(stream.pid, &stream);
            if (!stream.applicationId.empty()) {
                applicationIds.emplace(stream.pid, stream.applicationId);
            }
        }
    }
    // A process whose last stream has gone loses its record, so it gets a new id if it plays or
    // records again later.
    std::erase_if(mirror_->processes, [&](const auto& entry) { return !first.contains(entry.first); });
    for (const auto& [pid, stream] : first) {
        auto [it, added] = mirror_->processes.try_emplace(pid);
        ProcessRecord& process = it->second;
        // These facts are settled when the pid first appears; later passes leave them as they are.
        if (added) {
            process.id = newId();
            process.pid = pid;
            process.parentPid = parentPidOf(pid);
            process.flatpakId = !stream->portalAppId.empty() ? stream->portalAppId : flatpakIdOf(pid);
            process.name = !stream->binary.empty() ? stream->binary : stream->applicationName;
        }
        auto appId = applicationIds.find(pid);
        // Worked out again on each pass, because a stream that appears later may be the first to
        // bring an application id.
        process.bundleId = bundleIdFor(appId != applicationIds.end() ? appId->second : std::string(),
                                       process.flatpakId, stream->binary);
    }
}

void PulseSoundServer::afterMirrorChange(const Snapshot& before)
{
    // The snapshot is empty in this case, so comparing with it would report everything as new.
    if (!connected_) {
        return; // (re)loading: announced as a whole once the load is complete
    }
    announceChanges(before);
    reconcileStreams();
}

// --- listeners, permission, observation ----------------------------------------------------------

Status PulseSoundServer::addPropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                             PropertyListener listener, ListenerId& id)
{
    if (!listener || addresses.empty()) {
        return Status::illegalOperation;
    }
    {
        // The object is checked under mutex_, which is released again before the notifier is
        // called.
        std::lock_guard lock(mutex_);
        if (!objectExists(object)) {
            return Status::badObject;
        }
    }
    // The empty poster marks a listener registered without a queue.
    notifier_.add(object, addresses, std::move(listener), {}, id);
    return Status::ok;
}

Status PulseSoundServer::addQueuePropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                                  ListenerPoster poster, PropertyListener listener, ListenerId& id)
{
    if (!listener || !poster || addresses.empty()) {
        return Status::illegalOperation;
    }
    {
        std::lock_guard lock(mutex_);
        if (!objectExists(object)) {
            return Status::badObject;
        }
    }
    notifier_.add(object, addresses, std::move(listener), std::move(poster), id);
    return Status::ok;
}

Status PulseSoundServer::removePropertyListener(ListenerId id)
{
    // An id that the notifier does not know is reported as a bad object.
    return notifier_.remove(id) ? Status::ok : Status::badObject;
}

MicrophoneAuthorization PulseSoundServer::microphoneAuthorization() const
{
    return MicrophoneAuthorization::authorized; // Linux has no consent gate for recording
}

void PulseSoundServer::requestMicrophoneAccess(std::function<void(bool granted)> done)
{
    if (done) {
        // The answer goes through the notifier instead of being called in place; an empty callback
        // is ignored.
        notifier_.post([done = std::move(done)] { done(true); });
    }
}

bool PulseSoundServer::connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

void PulseSoundServer::drainNotifications() { notifier_.drain(); }

std::size_t PulseSoundServer::liveTaps() const
{
    std::lock_guard lock(mutex_);
    return taps_.size();
}

std::size_t PulseSoundServer::liveAggregateDevices() const
{
    std::lock_guard lock(mutex_);
    return aggregates_.size();
}

std::size_t PulseSoundServer::liveRecordStreams() const
{
    // Takes both locks, the loop lock first, in the same order as shutdown().
    LoopLock loop(*loop_);
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, aggregate] : aggregates_) {
        count += aggregate->streams.size();
    }
    return count;
}

std::uint64_t PulseSoundServer::remadeRecordStreams() const
{
    std::lock_guard lock(mutex_);
    return remadeStreams_;
}

bool PulseSoundServer::cyclesOnClock(ObjectId aggregate) const
{
    std::lock_guard lock(mutex_);
    auto it = aggregates_.find(aggregate);
    // An unknown aggregate gives false here and 0 in pushedCycles(), so neither reports an error.
    return it != aggregates_.end() && it->second->io->waitsOnClock();
}

std::uint64_t PulseSoundServer::pushedCycles(ObjectId aggregate) const
{
    std::lock_guard lock(mutex_);
    auto it = aggregates_.find(aggregate);
    return it != aggregates_.end() ? it->second->io->pushedCycles() : 0;
}

std::size_t PulseSoundServer::liveListeners() const { return notifier_.listenerCount(); }

} // namespace quavermint::hal::pulse
