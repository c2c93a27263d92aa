# GoogleTest and GoogleMock, with the standard headers every test uses, precompiled once per build
# folder (quavermint_test_pch) and reused by every test program: each test file parses them again
# otherwise. The headers are force-included ahead of the file's own includes.
#
# GCC checks that a precompiled header fits the file's options and macros and otherwise parses the
# headers as usual (-Winvalid-pch, which CMake adds, says so): a mismatch costs time, never
# correctness. Clang refuses a mismatch with an error, so only GCC builds use it (the presets build
# with clang). JUCE's headers are left out: a precompiled JUCE takes longer to load than to parse.

option(QUAVERMINT_PCH "Precompile the test headers (GCC only)" ON)

set(QUAVERMINT_TEST_PCH FALSE)
if(QUAVERMINT_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(QUAVERMINT_TEST_PCH TRUE)
endif()

# quavermint_test_pch(): defines the donor target; call once, before any test program.
function(quavermint_test_pch)
    if(NOT QUAVERMINT_TEST_PCH)
        return()
    endif()
    set(stub ${CMAKE_BINARY_DIR}/pch/quavermint_test_pch.cpp)
    file(WRITE ${stub}.in "// Compiles the tests' precompiled header.\n")
    configure_file(${stub}.in ${stub} COPYONLY)
    add_library(quavermint_test_pch OBJECT EXCLUDE_FROM_ALL ${stub})
    target_link_libraries(quavermint_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(quavermint_test_pch PRIVATE
        <gtest/gtest.h> <gmock/gmock.h>
        <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
        <optional> <string> <string_view> <thread> <vector>)
    # Executable code, and the flags of the tests: -Wpedantic changes predefined macros.
    set_target_properties(quavermint_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(quavermint_test_pch PRIVATE -fPIE)
    quavermint_test_code(quavermint_test_pch)
    quavermint_warnings(quavermint_test_pch)
endfunction()

# quavermint_use_test_pch(<target>): a test program reuses the precompiled test headers.
function(quavermint_use_test_pch target)
    if(QUAVERMINT_TEST_PCH)
        target_precompile_headers(${target} REUSE_FROM quavermint_test_pch)
    endif()
endfunction()
