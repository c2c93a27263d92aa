# The capture plug-in's VST3 builds, and the JUCE flavour our test host needs to load them.
#
# Each build is a JUCE plug-in target pair: <target> holds the build's own code (its entry point and
# the format wrapper's shared part, which reads the build's JucePlugin_* settings) and <target>_VST3
# is the bundle. The JUCE modules come precompiled from quavermint_juce_plugin (cmake/Juce.cmake), so
# both builds share one compile of them.
#
# JUCE 7.0.5's CMake has no VST3 manifest step (no juce_vst3_helper, no moduleinfo.json): hosts
# read the class information from the module's factory, as they do for every VST3 without one.

# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping (a std::vector) on every process
# call, so an effect allocates on the audio thread. The wrapper is compiled against a copy of that
# header which takes the mapping by reference; a JUCE without the copy gets no overlay.
set(_qm_vst3_common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(QUAVERMINT_VST3_WRAPPER_OVERLAY "${CMAKE_BINARY_DIR}/juce-vst3-wrapper-overlay")
file(READ "${_qm_vst3_common}" _qm_vst3_common_text)
string(FIND "${_qm_vst3_common_text}" "const auto mapping = map[busIndex];" _qm_copy_at)
if(_qm_copy_at GREATER -1)
    string(REPLACE "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];"
        _qm_vst3_common_text "${_qm_vst3_common_text}")
    # Written only when it changed, so a new configure run compiles nothing again.
    file(WRITE "${CMAKE_BINARY_DIR}/juce_VST3Common.h.new" "${_qm_vst3_common_text}")
    configure_file("${CMAKE_BINARY_DIR}/juce_VST3Common.h.new"
        "${QUAVERMINT_VST3_WRAPPER_OVERLAY}/juce_audio_processors/format_types/juce_VST3Common.h" COPYONLY)
else()
    set(QUAVERMINT_VST3_WRAPPER_OVERLAY "")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qm_vst3_common}")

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
    if(QUAVERMINT_VST3_WRAPPER_OVERLAY)
        target_include_directories(${target}_VST3 BEFORE PRIVATE "${QUAVERMINT_VST3_WRAPPER_OVERLAY}")
    endif()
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
