# The capture plug-in's VST3 builds, and the JUCE flavour our test host needs to load them.
#
# Each build is a JUCE plug-in target pair: <target> holds the build's own code (its entry point and
# the format wrapper's shared part, which reads the build's JucePlugin_* settings) and <target>_VST3
# is the bundle. The JUCE modules come precompiled from quavermint_juce_plugin (cmake/Juce.cmake), so
# both builds share one compile of them.
#
# JUCE 7.0.5's CMake has no VST3 manifest step (no juce_vst3_helper, no moduleinfo.json): hosts
# read the class information from the module's factory, as they do for every VST3 without one.

# JUCE's VST3 wrapper, compiled into each bundle from patched copies in an overlay folder of the
# build. Each patch names what it mends; a JUCE whose text differs stops the configure run, so that
# no mend is dropped without anyone noticing.
set(QUAVERMINT_VST3_WRAPPER_OVERLAY "${CMAKE_BINARY_DIR}/juce-vst3-wrapper-overlay")
set(_qm_plugin_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")

# _qm_patch(<text variable> <what> <old text> <new text>): replaces the one place `old` stands.
function(_qm_patch text_var what old new)
    string(FIND "${${text_var}}" "${old}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "JUCE's VST3 wrapper changed: the patch for ${what} no longer applies (cmake/JucePlugin.cmake)")
    endif()
    string(REPLACE "${old}" "${new}" patched "${${text_var}}")
    set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# Writes `text` to `file` only when it changed, so that a new configure run compiles nothing again.
function(_qm_write_overlay file text)
    file(WRITE "${CMAKE_BINARY_DIR}/juce-overlay.new" "${text}")
    configure_file("${CMAKE_BINARY_DIR}/juce-overlay.new" "${QUAVERMINT_VST3_WRAPPER_OVERLAY}/${file}" COPYONLY)
    file(REMOVE "${CMAKE_BINARY_DIR}/juce-overlay.new")
endfunction()

# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping (a std::vector) on every process
# call, so an effect allocates on the audio thread. The wrapper is compiled against a copy of that
# header which takes the mapping by reference; a JUCE without the copy needs no patch.
set(_qm_vst3_common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
file(READ "${_qm_vst3_common}" _qm_text)
string(FIND "${_qm_text}" "const auto mapping = map[busIndex];" _qm_copy_at)
if(_qm_copy_at GREATER -1)
    string(REPLACE "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];" _qm_text "${_qm_text}")
    _qm_write_overlay(juce_audio_processors/format_types/juce_VST3Common.h "${_qm_text}")
else()
    file(REMOVE "${QUAVERMINT_VST3_WRAPPER_OVERLAY}/juce_audio_processors/format_types/juce_VST3Common.h")
endif()

file(READ "${_qm_plugin_client}/VST3/juce_VST3_Wrapper.cpp" _qm_text)
# The copy lives in the overlay: its includes of the module's own headers go through the modules'
# include folder instead of the copy's neighbours.
_qm_patch(_qm_text "the module's own headers" [[#include "../utility/]] [[#include "juce_audio_plugin_client/utility/]])
_qm_patch(_qm_text "the private-data check"
    [[#include <juce_audio_processors/format_types/juce_VST3Common.h>]]
    [[#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include "app/vst/WrapperPrivateState.h"]])
# A saved state that ends in "JUCEPrivateData" carries a size field the wrapper trusts: a wrong one
# made it read outside the state. A state whose private data does not fit, or is not the small tree
# the wrapper writes, is ignored whole.
_qm_patch(_qm_text "the private-data size"
    [[                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
]]
    [[                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                if (! quavermint::vst3state::privateDataIsSound (buffer, (size_t) size, privateDataSize))
                    return;
]])
# The wrapper copies a host block into buffers of the prepared size: a host that sends a longer
# block than it announced (or a negative length) made it write past them. Such a block is silence.
_qm_patch(_qm_text "the host's block size"
    [[        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };
]]
    [[        if (data.numSamples < 0 || data.numSamples > pluginInstance->getBlockSize())
        {
            for (int32 bus = 0; data.numSamples > 0 && data.outputs != nullptr && bus < data.numOutputs; ++bus)
                if (auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[bus]))
                    for (int32 channel = 0; channel < data.outputs[bus].numChannels; ++channel)
                        if (channels[channel] != nullptr)
                            FloatVectorOperations::clear (channels[channel], (int) data.numSamples);

            return;
        }

        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };
]])
_qm_write_overlay(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp "${_qm_text}")
file(READ "${_qm_plugin_client}/juce_audio_plugin_client_VST3.cpp" _qm_text)
_qm_write_overlay(juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp "${_qm_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qm_vst3_common}"
    "${_qm_plugin_client}/VST3/juce_VST3_Wrapper.cpp" "${_qm_plugin_client}/juce_audio_plugin_client_VST3.cpp")

# quavermint_vst3_plugin(<target> PRODUCT_NAME <name> PLUGIN_CODE <4 chars> BUNDLE_ID <id>
#                        IS_SYNTH TRUE|FALSE VST3_CATEGORIES ... SOURCES ... LIBS ...)
# A VST3 bundle "<name>.vst3" with vendor "Quavermint" and the project's version; an instrument also
# declares a MIDI input. `cmake --install` copies the bundle into ~/.vst3 of the installing user
# (below DESTDIR when one is set: file(INSTALL) puts it in front of the destination itself).
function(quavermint_vst3_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;BUNDLE_ID;IS_SYNTH" "VST3_CATEGORIES;SOURCES;LIBS" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME Quavermint
        VERSION ${PROJECT_VERSION}
        BUNDLE_ID ${ARG_BUNDLE_ID}
        PLUGIN_MANUFACTURER_CODE Qvmt
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        FORMATS VST3
        IS_SYNTH ${ARG_IS_SYNTH}
        NEEDS_MIDI_INPUT ${ARG_IS_SYNTH}
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)
    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/native)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} quavermint_juce_plugin)
    # The module shows its host the three VST3 entry points and nothing of ours or JUCE's, so it
    # never clashes with another plug-in of the host. It stays loaded once loaded: the process-wide
    # logger, crash handler and telemetry it starts outlive its instances.
    # The patched wrapper (above) in place of JUCE's own.
    target_include_directories(${target}_VST3 BEFORE PRIVATE "${QUAVERMINT_VST3_WRAPPER_OVERLAY}")
    set_source_files_properties("${_qm_plugin_client}/juce_audio_plugin_client_VST3.cpp"
        TARGET_DIRECTORY ${target}_VST3 PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target}_VST3 PRIVATE
        "${QUAVERMINT_VST3_WRAPPER_OVERLAY}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    target_link_options(${target}_VST3 PRIVATE
        -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/Vst3Exports.map -Wl,--exclude-libs,ALL -Wl,-z,nodelete)
    # clang links its sanitizer runtimes into the host program only: the module finds them there.
    if(QUAVERMINT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_options(${target}_VST3 PRIVATE -Wl,-z,undefs)
    endif()
    set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/Vst3Exports.map)

    set(bundle "$<TARGET_FILE_DIR:${target}_VST3>/../..")
    set_target_properties(${target} PROPERTIES QUAVERMINT_VST3_BUNDLE "${bundle}")
    install(CODE "
        set(bundle \"$<TARGET_FILE_DIR:${target}_VST3>/../..\")
        get_filename_component(bundle \"\${bundle}\" ABSOLUTE)
        set(destination \"\$ENV{HOME}/.vst3\")
        file(REMOVE_RECURSE \"\${destination}/${ARG_PRODUCT_NAME}.vst3\")
        file(INSTALL \"\${bundle}\" DESTINATION \"\${destination}\" USE_SOURCE_PERMISSIONS)")
endfunction()

# The test host's JUCE: the application's modules and the audio processors module built to host VST3
# plug-ins. Only our test host links it.
_quavermint_juce_module_library(quavermint_juce_vst3_host
    BASE quavermint_juce_app
    MODULES juce::juce_audio_processors
    DEFINITIONS
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0)
set_target_properties(quavermint_juce_vst3_host PROPERTIES EXCLUDE_FROM_ALL ON)
