# mold links our many test programs several times faster than the default linker; the default one
# stays in use where mold is missing.
find_program(QUAVERMINT_MOLD mold)
if(QUAVERMINT_MOLD)
    add_link_options(-fuse-ld=mold)
endif()
