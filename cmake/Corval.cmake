# What each folder's CMakeLists.txt says about itself.

set(CORVAL_HOME /opt/velmontqv/Corval/resmgr/full)
set(CORVAL_BIN ${CORVAL_HOME}/bin)

# Made by name, since folders that are made on the way get the installer's umask.
set(folder /opt)
foreach(name velmontqv Corval resmgr full)
    string(APPEND folder /${name})
    install(DIRECTORY DESTINATION ${folder})
endforeach()
foreach(name bin lib samples)
    install(DIRECTORY DESTINATION ${CORVAL_HOME}/${name})
endforeach()

# Everything that runs in a cluster, without the unit tests.
add_custom_target(programs)

# Adds every folder directly below this one that has a CMakeLists.txt.
function(corval_add_subfolders)
    file(GLOB lists CONFIGURE_DEPENDS */CMakeLists.txt)
    foreach(list IN LISTS lists)
        cmake_path(GET list PARENT_PATH folder)
        add_subdirectory(${folder})
    endforeach()
endfunction()

# corval_sources(TARGET): this folder's sources, apart from main.cpp, belong to TARGET.
function(corval_sources target)
    file(GLOB sources CONFIGURE_DEPENDS *.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    target_sources(${target} PRIVATE ${sources})
endfunction()

# corval_library(NAME [LIBRARY...]): a static library of this folder's sources, on top of libqvrapi.
function(corval_library name)
    add_library(${name} STATIC)
    corval_sources(${name})
    target_link_libraries(${name} PUBLIC qvrapi ${ARGN})
endfunction()

# corval_program(NAME [SETUID] [STANDIN] [LINK LIBRARY...]): the program whose main.cpp is in this folder.
# The folder's other sources become the library NAME_core, which unit tests link too.
# Every program links libqvrdbapi, since its configuration may be in the database.
# A stand-in is installed only on request, as the component "standins". A program that is not built is left out.
function(corval_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SETUID;STANDIN" "" "LINK")
    add_executable(${name} main.cpp)
    add_dependencies(programs ${name})
    list(APPEND arg_LINK qvrdbapi)
    file(GLOB sources CONFIGURE_DEPENDS *.cpp)
    list(LENGTH sources count)
    if(count GREATER 1)
        corval_library(${name}_core ${arg_LINK})
        target_link_libraries(${name} PRIVATE ${name}_core)
    else()
        target_link_libraries(${name} PRIVATE qvrapi ${arg_LINK})
    endif()

    set(options PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    if(arg_SETUID)
        list(APPEND options SETUID)
    endif()
    if(arg_STANDIN)
        list(APPEND options COMPONENT standins EXCLUDE_FROM_ALL)
    endif()
    install(TARGETS ${name} RUNTIME DESTINATION ${CORVAL_BIN} OPTIONAL ${options})
endfunction()

# corval_unit_test(NAME [LIBRARY...]): one GoogleTest program of this folder's sources.
function(corval_unit_test name)
    add_executable(${name})
    corval_sources(${name})
    target_link_libraries(${name} PRIVATE qvrapi ${ARGN} GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-bin)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
