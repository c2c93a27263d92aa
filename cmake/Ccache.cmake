# ccache when present. Paths are made relative to the source folder and the working folder is left
# out of the hash, so a fresh clone in another folder (as CI makes) still hits the cache. The
# sloppiness lets ccache cache files compiled with a precompiled header (cmake/PrecompiledHeaders.cmake).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(_qm_ccache ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_qm_ccache})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_qm_ccache})
endif()
