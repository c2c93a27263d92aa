#pragma once

// Whether a file in the takes folder may be handed to JUCE's WAV reader (for the waveform of a
// listed take, or its preview). The folder is the user's: a file there may have been replaced, and
// JUCE's reader trusts a WAV header's channel count (53,506 channels made it write past its
// buffers) and parses an iXML or aXML chunk with XmlDocument, which recursed itself to death on a
// deeply nested one. So the header is read here first, within the file's bounds, and a file whose
// format, sizes or XML chunks lie outside sane bounds is not a take to read.
//
// Plain code; any thread; reads the file's chunk headers (and its XML chunks) with the caller
// waiting.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quavermint {

inline constexpr std::uint32_t kTakeMaxChannels = 16;
inline constexpr std::uint32_t kTakeMinRate = 8000;
inline constexpr std::uint32_t kTakeMaxRate = 384000;
// iXML and aXML chunks: at most this large, nested at most this deep.
inline constexpr std::uint32_t kTakeMaxXmlChunkBytes = 1U << 20;
inline constexpr std::size_t kTakeMaxXmlDepth = 32;

// A RIFF or RF64 WAVE file of PCM (8, 16, 24 or 32 bits) or float (32 or 64 bits) audio with 1 to
// 16 channels at 8 to 384 kHz, a block align that matches, a data chunk and every chunk inside the
// file, and only shallow plain XML in its iXML and aXML chunks.
bool isReadableTakeFile(const std::filesystem::path& file);

} // namespace quavermint
