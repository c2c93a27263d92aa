# ccache when present. Paths are made relative to the source folder and the working folder is left
# out of the hash, so a fresh clone in another folder (as CI makes) still hits the cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(_qm_ccache ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_qm_ccache})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_qm_ccache})
endif()
