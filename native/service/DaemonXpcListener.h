#pragma once

// The service's sandbox-friendly endpoint, standing in for the XPC mach service: an abstract
// AF_UNIX SOCK_SEQPACKET socket (default name "com.quavermint.daemon.xpc-<uid>") with one request or
// reply per packet. Requests go through the same dispatch function as the control socket; a peer
// is known by a negative id, -1000, -1001, ... in connection order, never reused during a run.
// A StartCapture reply with status 0 carries the ring's descriptor (SCM_RIGHTS); peers receive
// replies only, never notifications.
//
// Owned and drained by the service's main thread; nothing is locked. Only peers of the service's
// own uid are accepted, and no more peers than AcceptGate allows; other users are refused
// cheaply and logged once a minute per uid. Replies are sent without waiting: a peer that does not
// read them is dropped.
#include "service/AcceptGate.h"
#include "service/IPCServer.h"

#include "core/ipc/XpcListener.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavermint {

class DaemonXpcListener final {
public:
    static constexpr int kFirstPeerId = -1000;

    // Starts listening unless QUAVERMINT_XPC_FALLBACK is exactly "0". Null when turned off or when
    // the name cannot be bound (logged); the service then runs with the control socket only.
    static std::unique_ptr<DaemonXpcListener> start(const std::string& serviceName, std::string ringName,
                                                    IPCServer::MessageFunction dispatch,
                                                    IPCServer::ClientGoneFunction gone,
                                                    IPCServer::Clock clock = [] {
                                                        return std::chrono::steady_clock::now();
                                                    });

    ~DaemonXpcListener();
    DaemonXpcListener(const DaemonXpcListener&) = delete;
    DaemonXpcListener& operator=(const DaemonXpcListener&) = delete;

    // The descriptors to wait on (listening socket and peers), for the main loop's poll.
    std::vector<int> descriptors() const;
    // The same, appended to `out` (no allocation while `out` has room).
    void appendDescriptors(std::vector<int>& out) const;

    // Never blocks: accepts waiting peers and serves at most one waiting request per peer. Peers
    // that have gone are reported through the client-gone function (every time one goes). Returns
    // the number of requests served.
    int drain();

    // Stops listening and closes every peer; the client-gone function is not called.
    void cancel();

    std::size_t peerCount() const { return peers.size(); }

private:
    struct Peer {
        int fd;
        int id;
        pid_t pid;
    };

    DaemonXpcListener(std::string ringName, IPCServer::MessageFunction dispatch, IPCServer::ClientGoneFunction gone,
                      IPCServer::Clock clock);
    void acceptPeers();
    // False when the peer has gone.
    bool serve(const Peer& peer, const ipc::XpcRequest& request);
    void dropPeer(int fd);

    ipc::XpcListener listener;
    std::string ringName;
    IPCServer::MessageFunction dispatch;
    IPCServer::ClientGoneFunction gone;
    IPCServer::Clock clock;
    AcceptGate gate{"XPC"};
    std::vector<Peer> peers; // in connection order
    int nextPeerId = kFirstPeerId;
};

} // namespace quavermint
