# Every target of ours compiles warning-clean with these; call it on each target we define.
function(quavermint_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-unused-parameter)
endfunction()
