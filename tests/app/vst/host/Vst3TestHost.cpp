// qm_vst3_test_host: a console VST3 host of our own that loads a built plug-in bundle the way a
// workstation does (JUCE's VST3PluginFormat) and checks it. One check per run, so that a crash in
// the plug-in shows as a failed run:
//
//     qm_vst3_test_host <describe|process|state|states|lifecycle|hold|editor> <bundle.vst3> <instrument|effect>
//     qm_vst3_test_host stream <bundle.vst3> <instrument|effect> <rate> <seconds> <output file> [block]
//
// "stream" plays the part of a workstation's track in real time: one prepared instance, blocks of
// 512 frames (or `block`) paced by the clock, its two output channels written to the output file as
// interleaved 32-bit floats for the caller to judge, block by block (a caller may watch the track
// grow); the audio callback must not allocate.
//
// "states" hands the instance damaged saved states, as a project file may hold them, through the
// plug-in's own VST3 wrapper: truncated, with flipped bits, with a wrong private-data size, random,
// deeply nested, oversized, with parameter values that are no numbers. None may crash the host or
// leave a parameter that is not a finite number; the real state still restores and saves itself
// byte for byte.
//
// "editor" opens the instance's editor in a window, as a workstation does when the user opens the
// plug-in: once the window has been up for a while it prints "ready <x> <y> <width> <height>" (the
// editor on the screen; the plug-in draws into a native window of its own, so only a screenshot
// shows it) on standard output,
// then waits for a line on standard input (the caller took its screenshot), closes the window and
// unloads the plug-in. It needs a display (with a window manager); every other check needs none.
//
// The other checks need no display. Exit status 0 when the check passed, 1 when it failed (each failure is a
// line "FAIL: ..." on standard error), 2 on bad arguments.
#include "../SavedStateText.h"
#include "AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Expected {
    juce::String name;
    juce::String category;
    bool instrument;
    int inputBuses;
};

const Expected kInstrument{"Quavermint Capture", "Instrument|Generator", true, 0};
const Expected kEffect{"Quavermint Capture FX", "Fx|Tools", false, 1};

constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
constexpr int kSmallestBlock = 32;
constexpr int kLargestBlock = 4096;
// The plug-in must not show the host thousands of MIDI-controller parameters.
constexpr int kMostParameters = 8;

class Checker {
public:
    void expect(bool condition, const juce::String& what) {
        if (!condition) {
            ++failures;
            std::cerr << "FAIL: " << what << std::endl;
        }
    }
    int exitStatus() const { return failures == 0 ? 0 : 1; }

private:
    int failures = 0;
};

class Host {
public:
    Host(juce::String bundlePath, const Expected& expected) : bundle(std::move(bundlePath)), expected(expected) {}

    std::unique_ptr<juce::PluginDescription> describe(Checker& check) {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle);
        check.expect(found.size() == 1, "the bundle holds one plug-in class, found " + juce::String(found.size()));
        if (found.isEmpty()) {
            return nullptr;
        }
        return std::make_unique<juce::PluginDescription>(*found[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> load(Checker& check) {
        const auto description = describe(check);
        if (description == nullptr) {
            return nullptr;
        }
        juce::String error;
        auto instance = format.createInstanceFromDescription(*description, 48000.0, 512, error);
        check.expect(instance != nullptr, "the plug-in loads: " + error);
        return instance;
    }

    const Expected& expectation() const { return expected; }

private:
    juce::VST3PluginFormat format;
    juce::String bundle;
    const Expected& expected;
};

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name) {
    for (auto* parameter : instance.getParameters()) {
        if (parameter->getName(100) == name) {
            return parameter;
        }
    }
    return nullptr;
}

void checkDescription(Host& host, Checker& check) {
    const auto description = host.describe(check);
    if (description == nullptr) {
        return;
    }
    const Expected& expected = host.expectation();
    check.expect(description->name == expected.name, "name is \"" + description->name + "\"");
    check.expect(description->manufacturerName == "Quavermint", "vendor is \"" + description->manufacturerName + "\"");
    check.expect(description->version == "1.3.0", "version is \"" + description->version + "\"");
    check.expect(description->category == expected.category, "categories are \"" + description->category + "\"");
    check.expect(description->isInstrument == expected.instrument, "instrument flag");
    check.expect(description->pluginFormatName == "VST3", "format is " + description->pluginFormatName);

    auto instance = host.load(check);
    if (instance == nullptr) {
        return;
    }
    check.expect(instance->getBusCount(true) == expected.inputBuses,
                 "input buses: " + juce::String(instance->getBusCount(true)));
    check.expect(instance->getBusCount(false) == 1, "output buses: " + juce::String(instance->getBusCount(false)));
    if (auto* output = instance->getBus(false, 0)) {
        check.expect(output->getCurrentLayout() == juce::AudioChannelSet::stereo(), "the output is stereo");
        check.expect(output->isEnabled(), "the output is enabled");
    }
    if (expected.inputBuses == 1) {
        if (auto* input = instance->getBus(true, 0)) {
            check.expect(input->getCurrentLayout() == juce::AudioChannelSet::stereo(), "the input is stereo");
            check.expect(input->isEnabled(), "the input is enabled");
        }
    }
    check.expect(instance->acceptsMidi() == expected.instrument, "only the instrument takes MIDI events");

    const int parameterCount = instance->getParameters().size();
    check.expect(parameterCount <= kMostParameters, "parameter count " + juce::String(parameterCount));
    for (const char* name : {"Gain", "Mono Sumdown", "DC Filter"}) {
        check.expect(parameterNamed(*instance, name) != nullptr, juce::String("parameter \"") + name + "\" exists");
    }
    if (auto* gain = parameterNamed(*instance, "Gain")) {
        check.expect(gain->getLabel() == "dB", "the gain is in dB, not " + gain->getLabel());
    }
}

// Every sample finite and normal (or zero); and, for the effect, the track's input unchanged (no
// capture reaches a plug-in without a service); for the instrument, silence.
void checkOutput(const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int samples,
                 bool instrument, Checker& check, const juce::String& where) {
    for (int channel = 0; channel < output.getNumChannels(); ++channel) {
        const float* out = output.getReadPointer(channel);
        const float* in = input.getReadPointer(channel);
        for (int i = 0; i < samples; ++i) {
            const int kind = std::fpclassify(out[i]);
            if (kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL) {
                check.expect(false, where + ": sample " + juce::String(i) + " is not a normal number");
                return;
            }
            const float wanted = instrument ? 0.0f : in[i];
            if (out[i] != wanted) {
                check.expect(false, where + ": channel " + juce::String(channel) + " sample " + juce::String(i) + " is " +
                                        juce::String(out[i]) + ", not " + juce::String(wanted));
                return;
            }
        }
    }
}

void fillInput(juce::AudioBuffer<float>& input, double sampleRate, int& phase) {
    for (int i = 0; i < input.getNumSamples(); ++i, ++phase) {
        const auto value = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * phase / sampleRate));
        for (int channel = 0; channel < input.getNumChannels(); ++channel) {
            input.setSample(channel, i, channel == 0 ? value : -value);
        }
    }
}

void checkProcessing(Host& host, Checker& check) {
    auto instance = host.load(check);
    if (instance == nullptr) {
        return;
    }
    const bool instrument = host.expectation().instrument;
    const int channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const std::uint64_t allocationsBefore = vsthost::countedAllocations();

    for (const double rate : kRates) {
        for (int maxBlock = kSmallestBlock; maxBlock <= kLargestBlock; maxBlock *= 2) {
            const juce::String where = juce::String(rate) + " Hz, blocks of " + juce::String(maxBlock);
            instance->setRateAndBufferSizeDetails(rate, maxBlock);
            instance->prepareToPlay(rate, maxBlock);
            juce::AudioBuffer<float> input(channels, maxBlock);
            juce::AudioBuffer<float> work(channels, maxBlock);
            juce::MidiBuffer midi;
            int phase = 0;
            // A host that sends a block longer than it announced gets silence for it, and its memory
            // stays its own.
            {
                juce::AudioBuffer<float> longer(channels, 2 * maxBlock);
                fillInput(longer, rate, phase);
                instance->processBlock(longer, midi);
                check.expect(longer.getMagnitude(0, 2 * maxBlock) == 0.0f,
                             where + ": a block twice the announced length is not silence");
            }
            // Full blocks, a short odd one, a half one and full again: hosts vary the length.
            for (const int samples : {maxBlock, maxBlock, maxBlock - 1, maxBlock / 2, 1, maxBlock}) {
                fillInput(input, rate, phase);
                for (int channel = 0; channel < channels; ++channel) {
                    work.copyFrom(channel, 0, input, channel, 0, samples);
                }
                juce::AudioBuffer<float> block(work.getArrayOfWritePointers(), channels, samples);
                {
                    vsthost::CountAllocationsHere audioThread;
                    instance->processBlock(block, midi);
                }
                checkOutput(block, input, samples, instrument, check, where);
            }
            instance->releaseResources();
        }
    }

    if (vsthost::allocationCountingAvailable()) {
        const auto allocations = vsthost::countedAllocations() - allocationsBefore;
        check.expect(allocations == 0, juce::String(allocations) + " allocations or frees in the audio callback");
    } else {
        std::cerr << "note: allocation counting is not available in this build" << std::endl;
    }
}

void checkStateRoundTrip(Host& host, Checker& check, const juce::File& appSupport) {
    auto first = host.load(check);
    if (first == nullptr) {
        return;
    }
    const juce::File modeFile = appSupport.getChildFile(".vst-capture-mode");
    // Loading is what a workstation's scan does too: the mode file waits for the user's choice.
    check.expect(!modeFile.exists(), "loading the plug-in wrote " + modeFile.getFullPathName());

    const std::map<juce::String, float> saved{{"Gain", 0.25f}, {"Mono Sumdown", 1.0f}, {"DC Filter", 0.0f}};
    for (const auto& [name, value] : saved) {
        if (auto* parameter = parameterNamed(*first, name)) {
            parameter->setValueNotifyingHost(value);
        }
    }
    juce::MemoryBlock state;
    first->getStateInformation(state);
    check.expect(state.getSize() > 0, "the plug-in saves a state");

    auto second = host.load(check);
    if (second == nullptr) {
        return;
    }
    if (auto* gain = parameterNamed(*second, "Gain")) {
        check.expect(std::abs(gain->getValue() - gain->getDefaultValue()) < 1.0e-4f, "a new instance starts at 0 dB");
    }
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    for (const auto& [name, value] : saved) {
        if (auto* parameter = parameterNamed(*second, name)) {
            check.expect(std::abs(parameter->getValue() - value) < 1.0e-4f,
                         name + " comes back as " + juce::String(parameter->getValue()) + ", not " + juce::String(value));
        }
    }

    // And once more through the second instance: what it saves now equals what it restored.
    juce::MemoryBlock again;
    second->getStateInformation(again);
    auto third = host.load(check);
    if (third != nullptr) {
        third->setStateInformation(again.getData(), static_cast<int>(again.getSize()));
        if (auto* gain = parameterNamed(*third, "Gain")) {
            check.expect(std::abs(gain->getValue() - 0.25f) < 1.0e-4f, "a restored state saves itself unchanged");
        }
    }
}

// --- Damaged saved states ---

// The plug-in's own state (what its VST3 component saves), out of the host's state of the instance.
juce::MemoryBlock componentState(juce::AudioPluginInstance& instance) {
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    juce::MemoryBlock component;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()))) {
        if (const auto* child = xml->getChildByName("IComponent")) {
            component.fromBase64Encoding(child->getAllSubText());
        }
    }
    return component;
}

// Hands `bytes` to the plug-in's VST3 component as the state a project file held.
void restoreComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes) {
    juce::XmlElement hostState("VST3PluginState");
    hostState.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(hostState, data);
    instance.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
}

juce::MemoryBlock bytesOf(const std::string& text) {
    return juce::MemoryBlock(text.data(), text.size());
}

using quavermint::test::binaryXmlState;
using quavermint::test::nestedElements;

struct DamagedState {
    std::string why;
    juce::MemoryBlock bytes;
};

// The wrapper's private-data trailer of a state: [8 zero bytes][tree][size: 8 bytes]["JUCEPrivateData"].
constexpr std::size_t kMarkerBytes = 15;

std::vector<DamagedState> damagedStates(const juce::MemoryBlock& real) {
    std::vector<DamagedState> states;
    const auto* data = static_cast<const char*>(real.getData());
    const std::size_t size = real.getSize();

    for (std::size_t length = 0; length < size; ++length) {
        states.push_back({"the first " + std::to_string(length) + " bytes", juce::MemoryBlock(data, length)});
    }
    for (std::size_t bit = 0; bit < size * 8; ++bit) {
        juce::MemoryBlock flipped(real);
        static_cast<char*>(flipped.getData())[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        states.push_back({"bit " + std::to_string(bit) + " flipped", flipped});
    }

    const std::size_t sizeField = size - kMarkerBytes - 8;
    std::uint64_t realPrivate = 0;
    std::memcpy(&realPrivate, data + sizeField, 8);
    for (const std::uint64_t bogus : {std::uint64_t{0}, std::uint64_t{1}, realPrivate - 1, realPrivate + 1,
                                      std::uint64_t{size}, std::uint64_t{size} + 100, std::uint64_t{1} << 31,
                                      (std::uint64_t{1} << 32) + realPrivate, std::uint64_t{1} << 63,
                                      ~std::uint64_t{0}}) {
        juce::MemoryBlock wrong(real);
        std::memcpy(static_cast<char*>(wrong.getData()) + sizeField, &bogus, 8);
        states.push_back({"a private-data size of " + std::to_string(bogus), wrong});
    }
    const std::string marker = "JUCEPrivateData";
    for (const std::uint64_t bogus : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{8}, ~std::uint64_t{0}}) {
        std::string tail(8, '\0');
        std::memcpy(tail.data(), &bogus, 8);
        states.push_back({"only a size of " + std::to_string(bogus) + " and the marker", bytesOf(tail + marker)});
    }

    juce::Random random(4711);
    for (int round = 0; round < 300; ++round) {
        juce::MemoryBlock noise(static_cast<std::size_t>(random.nextInt(600)));
        random.fillBitsRandomly(noise.getData(), noise.getSize());
        if (round % 2 == 1) {
            std::uint64_t bogus = static_cast<std::uint64_t>(random.nextInt64());
            if (round % 4 == 1) {
                bogus %= noise.getSize() + 64; // sizes that nearly fit
            }
            noise.append(&bogus, 8);
            noise.append(marker.data(), marker.size());
        }
        states.push_back({"random bytes, round " + std::to_string(round), noise});
    }

    // Deep nesting, in the plug-in's own XML and in the wrapper's private tree.
    const std::string trailer(data + sizeField - 8 - realPrivate, kMarkerBytes + 16 + realPrivate);
    const std::string deepXml = binaryXmlState("<PARAMETERS>" + nestedElements(100000) + "</PARAMETERS>");
    states.push_back({"100,000 nested elements", bytesOf(deepXml)});
    states.push_back({"100,000 nested elements and the wrapper's trailer", bytesOf(deepXml + trailer)});
    states.push_back({"an instruction and text inside an element",
                      bytesOf(binaryXmlState("<PARAMETERS><?p?>x</PARAMETERS>") + trailer)});
    // The wrapper's tree, byte by byte: the type, the property count, each property's name and
    // value (its length, a marker, the bytes), the child count; counts as JUCE's compressed ints.
    const auto raw = [](std::initializer_list<int> values) {
        std::string out;
        for (const int value : values) {
            out += static_cast<char>(value);
        }
        return out;
    };
    std::string deepTree;
    for (int level = 0; level < 100000; ++level) {
        deepTree += raw({'a', 0, 0, 1, 1}); // type "a", no properties, one child
    }
    deepTree += raw({'a', 0, 0, 0});
    const std::string plain(data, sizeField - 8 - realPrivate);
    const auto treeState = [&](const std::string& tree) {
        std::string state = plain + std::string(8, '\0') + tree;
        const std::uint64_t treeSize = tree.size();
        state.append(reinterpret_cast<const char*>(&treeSize), 8);
        return bytesOf(state + marker);
    };
    states.push_back({"a private tree 100,000 levels deep", treeState(deepTree)});
    states.push_back({"a private tree with 2^31 - 1 children", treeState(raw({'a', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f}))});
    states.push_back({"a private value that is an array of 2^31 - 1 values",
                      treeState(raw({'a', 0, 1, 1, 'b', 0, 1, 2, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0}))});
    states.push_back({"a private string value longer than the tree",
                      treeState(raw({'a', 0, 1, 1, 'b', 0, 4, 0xff, 0xff, 0xff, 0x7f, 5, 0}))});
    states.push_back({"2 MB of state", bytesOf(binaryXmlState("<PARAMETERS note=\"" + std::string(2 << 20, 'x') + "\"/>"))});
    return states;
}

// Every parameter the host sees is a finite number within 0 ... 1.
void expectSaneParameters(juce::AudioPluginInstance& instance, Checker& check, const std::string& where) {
    for (auto* parameter : instance.getParameters()) {
        const float value = parameter->getValue();
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f) {
            check.expect(false, juce::String(where) + ": \"" + parameter->getName(100) + "\" is " + juce::String(value));
        }
    }
}

void checkDamagedStates(Host& host, Checker& check) {
    auto original = host.load(check);
    auto instance = host.load(check);
    if (original == nullptr || instance == nullptr) {
        return;
    }
    const std::map<juce::String, float> saved{{"Gain", 0.25f}, {"Mono Sumdown", 1.0f}, {"DC Filter", 0.0f}};
    for (const auto& [name, value] : saved) {
        if (auto* parameter = parameterNamed(*original, name)) {
            parameter->setValueNotifyingHost(value);
        }
    }
    const juce::MemoryBlock real = componentState(*original);
    const std::string marker = "JUCEPrivateData";
    const auto* end = static_cast<const char*>(real.getData()) + real.getSize();
    if (real.getSize() < 64 || std::string(end - marker.size(), end) != marker) {
        check.expect(false, "the plug-in's state ends in the wrapper's private data (" + juce::String(real.getSize()) + " bytes)");
        return;
    }

    std::uint64_t privateBytes = 0;
    std::memcpy(&privateBytes, end - marker.size() - 8, 8);
    if (privateBytes + marker.size() + 16 > real.getSize()) {
        check.expect(false, "the private data's size field fits the state: " + juce::String(privateBytes));
        return;
    }

    const bool instrument = host.expectation().instrument;
    const int channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    instance->setRateAndBufferSizeDetails(48000.0, 512);
    instance->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> input(channels, 512);
    juce::AudioBuffer<float> block(channels, 512);
    juce::MidiBuffer midi;
    int phase = 0;
    const std::vector<DamagedState> states = damagedStates(real);
    std::cerr << "note: " << states.size() << " damaged states of a " << real.getSize() << "-byte state" << std::endl;
    for (const DamagedState& state : states) {
        restoreComponentState(*instance, state.bytes);
        expectSaneParameters(*instance, check, state.why);
        fillInput(input, 48000.0, phase);
        block.makeCopyOf(input, true);
        instance->processBlock(block, midi);
        checkOutput(block, input, 512, instrument, check, state.why);
    }

    // Parameter values that are no numbers, or too large: defaults, or the nearest end of the range.
    for (const char* value : {"nan", "-nan", "NaN", "inf", "-inf", "1e39", "-1e39", "1e30", "-1e30"}) {
        const std::string xml = std::string("<PARAMETERS><PARAM id=\"gain\" value=\"") + value +
                                "\"/><PARAM id=\"mono\" value=\"" + value + "\"/><PARAM id=\"dcfilter\" value=\"" +
                                value + "\"/></PARAMETERS>";
        restoreComponentState(*instance, bytesOf(binaryXmlState(xml)));
        expectSaneParameters(*instance, check, std::string("parameters of ") + value);
    }
    if (auto* gain = parameterNamed(*instance, "Gain")) {
        restoreComponentState(*instance, bytesOf(binaryXmlState("<PARAMETERS><PARAM id=\"gain\" value=\"nan\"/></PARAMETERS>")));
        check.expect(std::abs(gain->getValue() - gain->getDefaultValue()) < 1.0e-6f,
                     "a gain of nan becomes 0 dB, not " + juce::String(gain->getValue()));
    }
    instance->releaseResources();

    // The real state still restores, and saves itself byte for byte.
    restoreComponentState(*instance, real);
    for (const auto& [name, value] : saved) {
        if (auto* parameter = parameterNamed(*instance, name)) {
            check.expect(std::abs(parameter->getValue() - value) < 1.0e-4f,
                         name + " comes back as " + juce::String(parameter->getValue()) + ", not " + juce::String(value));
        }
    }
    check.expect(componentState(*instance) == real, "the restored state saves itself unchanged");
}

// Two instances at once, a reload after both are gone, and an orderly end of the process.
void checkLifecycle(Host& host, Checker& check, const juce::File& appSupport) {
    for (int round = 0; round < 2; ++round) {
        auto first = host.load(check);
        auto second = host.load(check);
        if (first == nullptr || second == nullptr) {
            return;
        }
        for (auto* instance : {first.get(), second.get()}) {
            instance->setRateAndBufferSizeDetails(48000.0, 256);
            instance->prepareToPlay(48000.0, 256);
            juce::AudioBuffer<float> buffer(2, 256);
            buffer.clear();
            juce::MidiBuffer midi;
            instance->processBlock(buffer, midi);
        }
        second->releaseResources();
        first->releaseResources();
        second.reset();
        first.reset();
    }

    const juce::File logs = appSupport.getChildFile("Logs");
    const juce::File log = logs.getChildFile("quavermint-plugin-" + juce::String(::getpid()) + ".log");
    const juce::String text = log.loadFileAsString();
    check.expect(text.contains("QuavermintCapture: prepareToPlay sr=48000 block=256"),
                 "the plug-in logs its preparation into " + log.getFullPathName());
    check.expect(text.contains("QuavermintCapture: releaseResources"), "the plug-in logs its release");
}

// Shows the editor for a while, hands the screen to the caller and waits for its answer on
// standard input (at most a minute), then ends the message loop.
class EditorStage final : private juce::Timer {
public:
    explicit EditorStage(juce::Component& editor) : editor(editor) {
        startTimer(kTickMs);
    }
    ~EditorStage() override { stopTimer(); }
    bool answered = false;

private:
    static constexpr int kTickMs = 100;
    static constexpr int kShownTicks = 20;  // two seconds: the editor's timer has run and laid it out
    static constexpr int kLastTick = 620;

    void timerCallback() override {
        ++ticks;
        if (ticks == kShownTicks) {
            const auto onScreen = editor.getScreenBounds();
            std::cout << "ready " << onScreen.getX() << " " << onScreen.getY() << " " << onScreen.getWidth() << " "
                      << onScreen.getHeight() << std::endl;
        }
        if (ticks > kShownTicks && inputArrived()) {
            answered = true;
            finish();
        } else if (ticks >= kLastTick) {
            finish();
        }
    }

    static bool inputArrived() {
        pollfd in{0, POLLIN, 0};
        return ::poll(&in, 1, 0) > 0;
    }

    void finish() {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::Component& editor;
    int ticks = 0;
};

void checkEditor(Host& host, Checker& check, const juce::File& appSupport) {
    auto instance = host.load(check);
    if (instance == nullptr) {
        return;
    }
    instance->setRateAndBufferSizeDetails(48000.0, 512);
    instance->prepareToPlay(48000.0, 512);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        check.expect(editor != nullptr, "the plug-in opens an editor");
        if (editor == nullptr) {
            return;
        }
        check.expect(editor->getWidth() >= 380 && editor->getWidth() <= 620 && editor->getHeight() >= 300 &&
                         editor->getHeight() <= 880,
                     "the editor's size is " + juce::String(editor->getWidth()) + "x" + juce::String(editor->getHeight()));
        juce::DocumentWindow window(host.expectation().name, juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(editor.get(), true);
        window.setTopLeftPosition(40, 40);
        window.setVisible(true);
        EditorStage stage(*editor);
        juce::MessageManager::getInstance()->runDispatchLoop();
        check.expect(stage.answered, "the caller answered within a minute");
        window.clearContentComponent();
        window.setVisible(false);
    }
    instance->releaseResources();
    instance.reset();

    const juce::File log = appSupport.getChildFile("Logs").getChildFile("quavermint-plugin-" + juce::String(::getpid()) +
                                                                         ".log");
    // Information lines reach the file with the logger's periodic flush: wait for it.
    juce::String text = log.loadFileAsString();
    for (int polls = 0; polls < 100 && !text.contains("PluginEditor: closed"); ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = log.loadFileAsString();
    }
    check.expect(text.contains("PluginEditor: opened (size="), "the editor logs its opening into " + log.getFullPathName());
    check.expect(text.contains("PluginEditor: closed"), "the editor logs its closing");
}

// Holds one prepared instance for a minute, processing silence, so that another process can watch
// what it does meanwhile (the capture lease). Its caller ends it.
void holdPrepared(Host& host, Checker& check) {
    auto instance = host.load(check);
    if (instance == nullptr) {
        return;
    }
    instance->setRateAndBufferSizeDetails(48000.0, 512);
    instance->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        buffer.clear();
        instance->processBlock(buffer, midi);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    instance->releaseResources();
}

// A workstation's track in real time, for `seconds`, written to `output` (see the top of the file).
void streamInRealTime(Host& host, Checker& check, double rate, double seconds, const juce::File& output,
                      int blockFrames) {
    auto instance = host.load(check);
    if (instance == nullptr) {
        return;
    }
    instance->setRateAndBufferSizeDetails(rate, blockFrames);
    instance->prepareToPlay(rate, blockFrames);
    const int channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(channels, 2), blockFrames);
    juce::MidiBuffer midi;
    std::vector<float> frames(static_cast<std::size_t>(blockFrames) * 2);
    const auto blocks = static_cast<std::int64_t>(seconds * rate / blockFrames);
    output.deleteFile();
    juce::FileOutputStream out(output);
    bool written = out.openedOk();
    const std::uint64_t allocationsBefore = vsthost::countedAllocations();
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t block = 0; block < blocks; ++block) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(block * blockFrames / rate));
        buffer.clear();
        {
            vsthost::CountAllocationsHere audioThread;
            instance->processBlock(buffer, midi);
        }
        for (int i = 0; i < blockFrames; ++i) {
            frames[std::size_t(2 * i)] = buffer.getSample(0, i);
            frames[std::size_t(2 * i + 1)] = buffer.getSample(1, i);
        }
        written = written && out.write(frames.data(), frames.size() * sizeof(float));
        out.flush();
    }
    instance->releaseResources();
    if (vsthost::allocationCountingAvailable()) {
        const auto allocations = vsthost::countedAllocations() - allocationsBefore;
        check.expect(allocations == 0, juce::String(allocations) + " allocations or frees in the audio callback");
    }
    check.expect(written, "the output file was written");
}

int usage() {
    std::cerr << "usage: qm_vst3_test_host <describe|process|state|states|lifecycle|hold|editor> <bundle.vst3> "
                 "<instrument|effect>\n"
                 "       qm_vst3_test_host stream <bundle.vst3> <instrument|effect> <rate> <seconds> <output file> [block]"
              << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool streaming = (argc == 7 || argc == 8) && std::string(argv[1]) == "stream";
    if (argc != 4 && !streaming) {
        return usage();
    }
    const std::string checkName = argv[1];
    const std::string build = argv[3];
    if (build != "instrument" && build != "effect") {
        return usage();
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        std::cerr << "HOME must point at a folder of the test" << std::endl;
        return 2;
    }
    const juce::File appSupport = juce::File(home).getChildFile("Library/Application Support/Quavermint");

    juce::ScopedJuceInitialiser_GUI juce; // the VST3 glue runs on a message thread: this one
    Checker check;
    {
        Host host(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]).getFullPathName(),
                  build == "instrument" ? kInstrument : kEffect);
        if (checkName == "describe") {
            checkDescription(host, check);
        } else if (checkName == "process") {
            checkProcessing(host, check);
        } else if (checkName == "state") {
            checkStateRoundTrip(host, check, appSupport);
        } else if (checkName == "states") {
            checkDamagedStates(host, check);
        } else if (checkName == "lifecycle") {
            checkLifecycle(host, check, appSupport);
        } else if (checkName == "hold") {
            holdPrepared(host, check);
        } else if (checkName == "editor") {
            checkEditor(host, check, appSupport);
        } else if (streaming) {
            const int block = argc == 8 ? std::atoi(argv[7]) : 512;
            if (block < 1) {
                return usage();
            }
            streamInRealTime(host, check, std::atof(argv[4]), std::atof(argv[5]),
                             juce::File::getCurrentWorkingDirectory().getChildFile(argv[6]), block);
        } else {
            return usage();
        }
    }
    return check.exitStatus();
}
