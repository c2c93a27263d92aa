# Helpers that keep each folder's CMakeLists.txt short.

# Unity builds: a batch of sources in one translation unit parses the headers they share (the
# standard library, spdlog, JUCE) once instead of once per file: a library compiles in about a third
# of the CPU time. Every library of ours is built so. Sources of one batch share their file-local
# names (anonymous namespaces, statics, macros): a helper several files need lives in one header
# beside them, helpers that differ carry names that say how, and a source whose headers define
# macros that break others (Xlib's None, Bool, Status) sets SKIP_UNITY_BUILD_INCLUSION.
option(QUAVERMINT_UNITY_BUILD "Compile the libraries (and the test folders that ask) in batches of sources (unity builds)" ON)
set(QUAVERMINT_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per translation unit of a unity build")

# quavermint_unity(<target>): compiles the target's sources in batches (QUAVERMINT_UNITY_BUILD).
function(quavermint_unity target)
    if(QUAVERMINT_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUAVERMINT_UNITY_BATCH_SIZE})
    endif()
endfunction()

# Adds every direct sub-folder of `dir` that has a CMakeLists.txt, so a new area needs no edit here.
function(quavermint_add_subfolders dir)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
            add_subdirectory(${dir}/${child})
        endif()
    endforeach()
endfunction()

# quavermint_library(<name> [STATIC|SHARED|INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library of ours: includes resolve from native/ (`#include "core/log/Log.h"`), warnings on.
function(quavermint_library name)
    cmake_parse_arguments(ARG "SHARED;INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    if(ARG_INTERFACE)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/native)
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
        return()
    endif()
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/native)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    quavermint_warnings(${name})
    quavermint_unity(${name})
endfunction()

# quavermint_test_wanted(<out-var> <labels...>): whether this build runs tests of any of the labels
# (QUAVERMINT_TEST_LABELS; empty runs every label).
function(quavermint_test_wanted out)
    set(wanted TRUE)
    if(QUAVERMINT_TEST_LABELS)
        set(wanted FALSE)
        foreach(label ${ARGN})
            if(label IN_LIST QUAVERMINT_TEST_LABELS)
                set(wanted TRUE)
            endif()
        endforeach()
    endif()
    set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# quavermint_test_code(<target>): test code builds unoptimised with line tables in the optimised
# builds. Optimising a test file (GoogleTest's and GoogleMock's templates) costs clang two to three
# times the compile time, for the same checks; the code under test keeps the build's own flags.
function(quavermint_test_code target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0 -g1>)
endfunction()

# quavermint_test(<name> SOURCES ... LIBS ... LABELS unit|integration|e2e|gui [ENVIRONMENT ...] [TIMEOUT s])
# One GoogleTest program; each TEST becomes a CTest test carrying the labels (with
# QUAVERMINT_TEST_PER_PROGRAM, the program is one CTest test that runs all its cases). A build for other labels
# still defines the target (so a folder's settings for it apply), but neither builds nor lists it.
# A test that starts one of our programs names it with add_dependencies, so that builds for some
# labels build the program too.
function(quavermint_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        message(FATAL_ERROR "quavermint_test(${name}): LABELS is required")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    quavermint_test_wanted(wanted ${ARG_LABELS})
    # A program that starts no threads gives ThreadSanitizer nothing to check (tests/ThreadlessPrograms.cmake).
    set(threadless FALSE)
    if(name IN_LIST QUAVERMINT_THREADLESS_PROGRAMS)
        set(threadless TRUE)
        if("${QUAVERMINT_SANITIZE}" MATCHES "thread")
            set(wanted FALSE)
        endif()
    endif()
    if(wanted)
        add_executable(${name} ${ARG_SOURCES})
    else()
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/tests
        ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    quavermint_use_test_pch(${name})
    quavermint_test_code(${name})
    quavermint_warnings(${name})
    if(threadless AND NOT QUAVERMINT_SANITIZE)
        target_link_libraries(${name} PRIVATE quavermint_threadless_guard)
        target_compile_definitions(${name} PRIVATE QUAVERMINT_THREADLESS_GUARD=1)
    endif()
    if(NOT wanted)
        return()
    endif()
    if(QUAVERMINT_TEST_PER_PROGRAM)
        # Every case of the program in one process: under the sanitizers a process costs about half a
        # second of start-up and exit checks, more than most cases themselves.
        add_test(NAME ${name} COMMAND ${name})
        math(EXPR program_timeout "${ARG_TIMEOUT} * 10")
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${program_timeout}
            ENVIRONMENT "${ARG_ENVIRONMENT}")
    else()
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            NO_PRETTY_VALUES
            PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
endfunction()

# quavermint_benchmark(<name> SOURCES ... LIBS ...)
function(quavermint_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/tests
        ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    quavermint_warnings(${name})
endfunction()

# quavermint_folder_library(<name> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library of every .cpp in the calling folder, for folders that several areas add files to.
function(quavermint_folder_library name)
    cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        # Nothing compiled here yet: dependants still link.
        quavermint_library(${name} INTERFACE PUBLIC_LIBS ${ARG_PUBLIC_LIBS})
        return()
    endif()
    quavermint_library(${name} SOURCES ${sources} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
endfunction()

# quavermint_folder_tests([ONE_PROGRAM] [LIBS ...] [ENVIRONMENT ...])
# One test program per *Test.cpp in the calling folder. The label follows the file name:
# *E2ETest.cpp -> e2e, *IntegrationTest.cpp -> integration, *GuiTest.cpp -> gui, else unit.
# ONE_PROGRAM makes one program per label of the folder's files instead, compiled in batches (a unity
# build), named after the folder and the label (tests/core/util -> core_util_unit_tests): the test
# headers are parsed and the libraries linked once for many files. CTest lists the same cases with
# the same names and labels either way. Files of one program share their file-local names, so
# helpers several of them need live in tests/support.
function(quavermint_folder_tests)
    cmake_parse_arguments(ARG "ONE_PROGRAM" "" "LIBS;ENVIRONMENT" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" folder "${folder}")
    set(labels "")
    foreach(test_source ${tests})
        get_filename_component(test_name ${test_source} NAME_WE)
        quavermint_test_label(label ${test_name})
        if(ARG_ONE_PROGRAM)
            list(APPEND labels ${label})
            list(APPEND sources_${label} ${test_source})
            set_property(GLOBAL PROPERTY QUAVERMINT_TEST_PROGRAM_${test_name} ${folder}_${label}_tests)
        else()
            quavermint_test(${test_name} SOURCES ${test_source} LIBS ${ARG_LIBS} quavermint_test_support
                LABELS ${label} ENVIRONMENT "${ARG_ENVIRONMENT}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES labels)
    foreach(label ${labels})
        set(program ${folder}_${label}_tests)
        quavermint_test(${program} SOURCES ${sources_${label}} LIBS ${ARG_LIBS} quavermint_test_support
            LABELS ${label} ENVIRONMENT "${ARG_ENVIRONMENT}")
        quavermint_unity(${program})
    endforeach()
endfunction()

# quavermint_test_program(<out-var> <test-name>): the target that builds the test file <test-name>.cpp:
# its folder's program for its label when the folder has ONE_PROGRAM, else its own. A folder's
# settings for one file (definitions, extra sources and libraries, dependencies) go to this target.
function(quavermint_test_program out test_name)
    get_property(program GLOBAL PROPERTY QUAVERMINT_TEST_PROGRAM_${test_name})
    if(NOT program)
        set(program ${test_name})
    endif()
    set(${out} ${program} PARENT_SCOPE)
endfunction()

# quavermint_test_label(<out-var> <test-name>): the label a test file's name gives it.
function(quavermint_test_label out test_name)
    if(test_name MATCHES "E2ETest$")
        set(label e2e)
    elseif(test_name MATCHES "IntegrationTest$")
        set(label integration)
    elseif(test_name MATCHES "GuiTest$")
        set(label gui)
    else()
        set(label unit)
    endif()
    set(${out} ${label} PARENT_SCOPE)
endfunction()

# quavermint_fuzzer(<name> SOURCES ... LIBS ...)
# One libFuzzer target (preset fuzz). Its seed corpus is corpus/<name>/ beside the source and its
# dictionary <name>.dict, when there; scripts/fuzz.sh runs every target listed in
# fuzzers.txt of the build folder (name, corpus, dictionary), built into its fuzzers/ folder.
function(quavermint_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/tests
        ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    quavermint_warnings(${name})
    add_dependencies(fuzzers ${name})
    set(dict "")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
        set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
    endif()
    file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${name}\t${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}\t${dict}\n")
endfunction()
