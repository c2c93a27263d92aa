# JUCE 7 from Debian's juce-modules-source, compiled once per build folder.
#
# JUCE ships its modules as source: every target that links a juce::juce_* module compiles that
# module's sources itself. To pay for that once, the modules are compiled into two static libraries
# here, and every JUCE target of ours (programs, their libraries, their tests) links those instead
# of the modules:
#
#   quavermint_juce_app     core, events, data structures, graphics, gui basics, gui extra,
#                           audio basics, audio formats, cryptography: what the application needs.
#   quavermint_juce_plugin  quavermint_juce_app plus audio processors, audio devices, audio utils
#                           and dsp, for the plug-in. It adds only those four modules (the base
#                           modules do not look at them on Linux), so nothing compiles twice. The
#                           format wrapper (juce_audio_plugin_client) is not in it: it reads each
#                           plug-in's own JucePlugin_* settings and is compiled per plug-in build.
#
# Include the modules' headers directly (`#include <juce_gui_basics/juce_gui_basics.h>`); there is no
# generated JuceHeader.h. The headers arrive as system includes, so our warning flags do not apply
# to them.
#
# No network or browser code: JUCE_WEB_BROWSER=0, JUCE_USE_CURL=0. Debian's modules use the system
# zlib, libpng, libjpeg, FLAC and Vorbis instead of JUCE's bundled copies, so those are linked here.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
pkg_check_modules(JUCE_SYSTEM_CODECS REQUIRED IMPORTED_TARGET zlib libpng libjpeg flac vorbisenc vorbisfile vorbis ogg)

# Settings every JUCE translation unit of ours must agree on (module code and our own code alike).
set(QUAVERMINT_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_XRENDER=0)

# _quavermint_juce_module_library(<name> MODULES ... [BASE <library>] [DEFINITIONS ...])
# A static library holding the compiled sources of MODULES. Its dependants get the modules' include
# folders (as system includes), compile definitions and system libraries, never their sources.
function(_quavermint_juce_module_library name)
    cmake_parse_arguments(ARG "" "BASE" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    # The modules' sources are INTERFACE_SOURCES: linking them PRIVATE compiles them here only.
    target_link_libraries(${name} PRIVATE ${ARG_MODULES})
    if(ARG_BASE)
        target_link_libraries(${name} PUBLIC ${ARG_BASE})
    endif()
    target_link_libraries(${name} PUBLIC PkgConfig::JUCE_SYSTEM_CODECS Threads::Threads ${CMAKE_DL_LIBS})
    target_compile_definitions(${name} PUBLIC ${QUAVERMINT_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
    # Re-export what the modules give their users (include folders, JUCE_MODULE_AVAILABLE_*) as this
    # library's interface: these generator expressions expand to the transitive set of the links above.
    target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    # A plug-in module must not export JUCE's symbols to its host, where another JUCE plug-in lives.
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # The modules are a fifth of an optimised build's compile time; at -O1 they compile a fifth
    # faster than at -O2, and what they run (windows, painting, file formats) has time to spare.
    # Our audio code, and JUCE's inline code in it, keeps the build's flags.
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

_quavermint_juce_module_library(quavermint_juce_app
    MODULES
        juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
        juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_formats
        juce::juce_cryptography)

_quavermint_juce_module_library(quavermint_juce_plugin
    BASE quavermint_juce_app
    MODULES
        juce::juce_audio_processors juce::juce_audio_devices juce::juce_audio_utils juce::juce_dsp
    DEFINITIONS
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_JACK=0)
# Built only when a plug-in target links it.
set_target_properties(quavermint_juce_plugin PROPERTIES EXCLUDE_FROM_ALL ON)

# A JUCE module's sources are INTERFACE_SOURCES, and a module pulls in the modules it depends on:
# without more, every library above that links a module of the plug-in set compiles the base
# modules again through it. So each module's sources compile only in the library that owns them;
# every other target still gets the module's headers, definitions and system libraries.
# _quavermint_juce_sources_only_in(LIBRARIES ... MODULES ...)
function(_quavermint_juce_sources_only_in)
    cmake_parse_arguments(ARG "" "" "LIBRARIES;MODULES" ${ARGN})
    set(owners "")
    foreach(library ${ARG_LIBRARIES})
        list(APPEND owners "$<STREQUAL:$<TARGET_PROPERTY:NAME>,${library}>")
    endforeach()
    list(JOIN owners "," owners)
    foreach(module ${ARG_MODULES})
        get_target_property(real ${module} ALIASED_TARGET)
        if(NOT real)
            set(real ${module})
        endif()
        get_target_property(sources ${real} INTERFACE_SOURCES)
        if(sources)
            set_property(TARGET ${real} PROPERTY INTERFACE_SOURCES "$<$<OR:${owners}>:${sources}>")
        endif()
    endforeach()
endfunction()

_quavermint_juce_sources_only_in(LIBRARIES quavermint_juce_app
    MODULES
        juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
        juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_formats
        juce::juce_cryptography)
_quavermint_juce_sources_only_in(LIBRARIES quavermint_juce_plugin
    MODULES juce::juce_audio_devices juce::juce_audio_utils juce::juce_dsp)
# The test host's library compiles the audio processors again, built to host VST3 plug-ins.
_quavermint_juce_sources_only_in(LIBRARIES quavermint_juce_plugin quavermint_juce_vst3_host
    MODULES juce::juce_audio_processors)
