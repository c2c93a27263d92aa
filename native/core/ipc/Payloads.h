#pragma once

// Request and reply payloads of the control protocol. Each record is a fixed little-endian layout;
// the static_asserts pin every size and offset, because the service and all clients (including the
// virtual-device driver) read these bytes directly. Unnamed `reserved` words are written as 0.
//
// Reading rule on both sides: copy min(payloadLength, sizeof(record)) bytes into a zeroed record
// (see readPayload in Message.h), so a shorter payload reads as zeros.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quavermint::ipc {

inline constexpr std::size_t kMaxPids = 16;

// StartCapture (1) request, 220 bytes.
struct StartCaptureRequestPayload {
    std::uint32_t sampleRate;      // wanted output rate in Hz; 0 lets the service choose
    std::uint32_t channels;
    std::uint32_t bufferFrames;
    std::uint32_t excludePid;      // first entry of excludePids, 0 when none; read only when the count is 0
    std::uint32_t excludePidCount; // at most 16
    std::uint32_t excludePids[kMaxPids];
    char hostName[64];
    std::uint32_t mode;            // CaptureMode
    std::uint32_t appPidCount;     // at most 16
    std::uint32_t appPids[kMaxPids];
};

// `mode` of StartCapture and SetCaptureSource. System with no app pids asks for the configured source.
enum class CaptureMode : std::uint32_t {
    System = 0,
    ChosenApps = 1,
    InputDevice = 2,
};

// StartCapture reply (0x101), 212 bytes.
struct StartCaptureReplyPayload {
    std::uint32_t status;          // CaptureStatus
    std::uint32_t actualRate;      // 0 on refusal
    std::uint32_t actualChannels;
    std::uint32_t resampling;      // 1 when the service converts the source rate
    char shmName[64];              // the ring's name on success, else empty
    char message[128];             // why a request was refused, else empty
    std::uint32_t routingTools;    // RoutingTool bits
};

// StopCapture reply (0x102), 4 bytes.
struct StopCaptureReplyPayload {
    std::uint32_t status;          // CaptureStatus
};

// QueryStatus reply (0x103), 240 bytes.
struct StatusReplyPayload {
    std::uint32_t reserved0;
    std::uint32_t state;           // 0 idle, 1 capturing
    std::uint32_t sampleRate;
    std::uint32_t channels;
    std::uint32_t permissionOk;    // 0 when the service judged the capture permission denied
    std::uint32_t reserved1;
    std::uint64_t framesCaptured;  // always 0
    char lastError[128];
    float peakLeft;
    float peakRight;
    std::uint32_t excludedPidCount;
    char excludedHost[64];
    std::uint32_t reserved2;
};

// SetFeedbackProtection (5) and SetLevelCompensation (8) request, 4 bytes.
struct EnablePayload {
    std::uint32_t enabled;         // 0 off, anything else on
};

// ClientHello (6) request, 80 bytes.
struct ClientHelloPayload {
    std::uint32_t clientType;      // ClientType
    std::uint32_t versionMajor;
    std::uint32_t versionMinor;
    std::uint32_t versionPatch;
    char name[64];
};

// ClientHello reply (0x106), 20 bytes.
struct ClientHelloReplyPayload {
    std::uint32_t serviceMajor;
    std::uint32_t serviceMinor;
    std::uint32_t servicePatch;
    std::uint32_t severity;        // 0 same version, 1 patch, 2 minor, 3 major differs (or a short hello)
    std::uint32_t capabilities;    // kCapabilityChosenApps | kCapabilityAlwaysSet
};

inline constexpr std::uint32_t kCapabilityChosenApps = 0x1;
inline constexpr std::uint32_t kCapabilityAlwaysSet = 0x2;

// SetCaptureSource (11) request, 140 bytes: the source a client that names none will get.
struct SetCaptureSourcePayload {
    std::uint32_t mode;            // CaptureMode
    std::uint32_t count;           // entries used in pids and attenuations, 0 unless mode is ChosenApps
    std::uint32_t pids[kMaxPids];
    std::uint32_t attenuations[kMaxPids]; // thousandths: 0 full level .. 1000 silent
    std::uint32_t changed;         // the sender's flag; the service does not read it
};

#define QM_IPC_PIN(Record, field, offset) static_assert(offsetof(Record, field) == (offset), #Record "::" #field)

static_assert(sizeof(StartCaptureRequestPayload) == 220);
QM_IPC_PIN(StartCaptureRequestPayload, sampleRate, 0);
QM_IPC_PIN(StartCaptureRequestPayload, channels, 4);
QM_IPC_PIN(StartCaptureRequestPayload, bufferFrames, 8);
QM_IPC_PIN(StartCaptureRequestPayload, excludePid, 12);
QM_IPC_PIN(StartCaptureRequestPayload, excludePidCount, 16);
QM_IPC_PIN(StartCaptureRequestPayload, excludePids, 20);
QM_IPC_PIN(StartCaptureRequestPayload, hostName, 84);
QM_IPC_PIN(StartCaptureRequestPayload, mode, 148);
QM_IPC_PIN(StartCaptureRequestPayload, appPidCount, 152);
QM_IPC_PIN(StartCaptureRequestPayload, appPids, 156);

static_assert(sizeof(StartCaptureReplyPayload) == 212);
QM_IPC_PIN(StartCaptureReplyPayload, status, 0);
QM_IPC_PIN(StartCaptureReplyPayload, actualRate, 4);
QM_IPC_PIN(StartCaptureReplyPayload, actualChannels, 8);
QM_IPC_PIN(StartCaptureReplyPayload, resampling, 12);
QM_IPC_PIN(StartCaptureReplyPayload, shmName, 16);
QM_IPC_PIN(StartCaptureReplyPayload, message, 80);
QM_IPC_PIN(StartCaptureReplyPayload, routingTools, 208);

static_assert(sizeof(StopCaptureReplyPayload) == 4);
QM_IPC_PIN(StopCaptureReplyPayload, status, 0);

static_assert(sizeof(StatusReplyPayload) == 240);
QM_IPC_PIN(StatusReplyPayload, reserved0, 0);
QM_IPC_PIN(StatusReplyPayload, state, 4);
QM_IPC_PIN(StatusReplyPayload, sampleRate, 8);
QM_IPC_PIN(StatusReplyPayload, channels, 12);
QM_IPC_PIN(StatusReplyPayload, permissionOk, 16);
QM_IPC_PIN(StatusReplyPayload, reserved1, 20);
QM_IPC_PIN(StatusReplyPayload, framesCaptured, 24);
QM_IPC_PIN(StatusReplyPayload, lastError, 32);
QM_IPC_PIN(StatusReplyPayload, peakLeft, 160);
QM_IPC_PIN(StatusReplyPayload, peakRight, 164);
QM_IPC_PIN(StatusReplyPayload, excludedPidCount, 168);
QM_IPC_PIN(StatusReplyPayload, excludedHost, 172);
QM_IPC_PIN(StatusReplyPayload, reserved2, 236);

static_assert(sizeof(EnablePayload) == 4);
QM_IPC_PIN(EnablePayload, enabled, 0);

static_assert(sizeof(ClientHelloPayload) == 80);
QM_IPC_PIN(ClientHelloPayload, clientType, 0);
QM_IPC_PIN(ClientHelloPayload, versionMajor, 4);
QM_IPC_PIN(ClientHelloPayload, versionMinor, 8);
QM_IPC_PIN(ClientHelloPayload, versionPatch, 12);
QM_IPC_PIN(ClientHelloPayload, name, 16);

static_assert(sizeof(ClientHelloReplyPayload) == 20);
QM_IPC_PIN(ClientHelloReplyPayload, serviceMajor, 0);
QM_IPC_PIN(ClientHelloReplyPayload, serviceMinor, 4);
QM_IPC_PIN(ClientHelloReplyPayload, servicePatch, 8);
QM_IPC_PIN(ClientHelloReplyPayload, severity, 12);
QM_IPC_PIN(ClientHelloReplyPayload, capabilities, 16);

static_assert(sizeof(SetCaptureSourcePayload) == 140);
QM_IPC_PIN(SetCaptureSourcePayload, mode, 0);
QM_IPC_PIN(SetCaptureSourcePayload, count, 4);
QM_IPC_PIN(SetCaptureSourcePayload, pids, 8);
QM_IPC_PIN(SetCaptureSourcePayload, attenuations, 72);
QM_IPC_PIN(SetCaptureSourcePayload, changed, 136);

#undef QM_IPC_PIN

static_assert(std::is_trivially_copyable_v<StartCaptureRequestPayload> &&
              std::is_trivially_copyable_v<StartCaptureReplyPayload> &&
              std::is_trivially_copyable_v<StatusReplyPayload> &&
              std::is_trivially_copyable_v<ClientHelloPayload> &&
              std::is_trivially_copyable_v<SetCaptureSourcePayload>);

} // namespace quavermint::ipc
