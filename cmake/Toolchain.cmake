# Compiler and linker settings of every target.

add_compile_options(-Wall -Wextra -Werror -ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# Loading the shared C++ library would be a large share of a short command's run time.
if(CORVAL_SANITIZE)
    add_compile_options(-fsanitize=${CORVAL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${CORVAL_SANITIZE})
else()
    add_link_options($<$<LINK_LANGUAGE:CXX>:-static-libstdc++> -static-libgcc)
endif()

# Paths relative to the checkout let several checkouts share one cache.
find_program(CCACHE ccache)
if(CCACHE)
    foreach(language C CXX)
        set(CMAKE_${language}_COMPILER_LAUNCHER
            env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
    endforeach()
endif()

# The quicker linker, except under a sanitizer: it lays some of those programs out so that the loader cannot protect
# their relocated data, and they do not start.
find_program(MOLD mold)
if(MOLD AND NOT CORVAL_SANITIZE)
    add_link_options(-fuse-ld=mold)
endif()
