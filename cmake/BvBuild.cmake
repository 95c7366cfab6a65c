# Settings shared by every target of the project.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# "Check": the test command's build type. Light optimisation and no debug information, which
# roughly halves the compile time of a full build; the product and benchmarks use RelWithDebInfo.
# project() leaves empty cache entries for an unknown build type; these plain variables win.
set(CMAKE_CXX_FLAGS_CHECK "-O1 -DNDEBUG")
set(CMAKE_C_FLAGS_CHECK "-O1 -DNDEBUG")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_AUTOMOC ON)

option(BV_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's own code as errors" ON)

# A sanitizer build: "address" or "thread", for every target and its link.
# Configure it in a build folder of its own: its objects differ from the plain build's.
set(BV_SANITIZE "" CACHE STRING "Sanitizer to build with: address, thread or empty")
set_property(CACHE BV_SANITIZE PROPERTY STRINGS "" address thread)
# Line tables (-g1) give the reports' stacks their files and lines in every build type.
if(BV_SANITIZE STREQUAL "address")
    set(BV_SANITIZE_FLAGS -fsanitize=address -fno-omit-frame-pointer -g1)
elseif(BV_SANITIZE STREQUAL "thread")
    set(BV_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer -g1)
elseif(NOT BV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "BV_SANITIZE is \"address\", \"thread\" or empty, not \"${BV_SANITIZE}\"")
endif()
if(BV_SANITIZE_FLAGS)
    add_compile_options(${BV_SANITIZE_FLAGS})
    add_link_options(${BV_SANITIZE_FLAGS})
    # The sanitizers' extra code makes gcc's flow analysis report uninitialised values it cannot have.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()

# ccache when present; the sloppiness lets it cache translation units built with a precompiled header,
# and paths taken relative to the source folder let every clone share the cache.
find_program(BV_CCACHE ccache)
if(BV_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true ${BV_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

set(BV_PCH_HEADER "${CMAKE_SOURCE_DIR}/cmake/pch/BvQtPch.h")

# A generated file, rewritten only when its content changes, so that a new configure rebuilds nothing.
function(bv_write_if_changed path content)
    set(old "")
    if(EXISTS ${path})
        file(READ ${path} old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE ${path} "${content}")
    endif()
endfunction()

# Unity builds: a target's sources compiled a batch at a time, one unit including several .cpp
# files, so that the headers they share are read and their templates instantiated once a batch.
# The batch files include their sources by paths relative to the source folder, which keeps the
# compiler cache shared between clones. A source that cannot share a unit with others sets
# SKIP_UNITY_BUILD_INCLUSION; generated sources are compiled alone.
option(BV_UNITY_BUILD "Compile the test programs' sources in batches (unity build)" ON)
set(BV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources in one unit of a unity build")

# The target's .cpp sources in batches of BV_UNITY_BATCH_SIZE (or BATCH_SIZE), when BV_UNITY_BUILD
# is on. Call it after the target's sources are added.
#   bv_unity_build(<target> [BATCH_SIZE <n>])
function(bv_unity_build target)
    cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
    if(NOT ARG_BATCH_SIZE)
        set(ARG_BATCH_SIZE ${BV_UNITY_BATCH_SIZE})
    endif()
    if(NOT BV_UNITY_BUILD OR ARG_BATCH_SIZE LESS 2)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(members)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(generated ${source} GENERATED)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_sources)
        if(skip OR generated OR NOT in_sources)
            continue()
        endif()
        list(APPEND members ${path})
    endforeach()
    list(LENGTH members count)
    if(count LESS 2)
        return()
    endif()
    # gcc warns of a type of an unnamed namespace used by a type outside it when the first is
    # defined in an included file, meant for headers; in a batch every source is an included file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
    set(index 0)
    math(EXPR last "${count} - 1")
    foreach(first RANGE 0 ${last} ${ARG_BATCH_SIZE})
        list(SUBLIST members ${first} ${ARG_BATCH_SIZE} batch)
        list(LENGTH batch size)
        # A last source alone is compiled as it is.
        if(size LESS 2)
            break()
        endif()
        set(content "// Generated: one unit of ${target}'s sources.\n")
        foreach(path IN LISTS batch)
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
            string(APPEND content "#include \"${relative}\"\n")
        endforeach()
        set(unit ${folder}/unity_${index}.cpp)
        bv_write_if_changed(${unit} "${content}")
        set_source_files_properties(${batch} PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${target} PRIVATE ${unit})
        math(EXPR index "${index} + 1")
    endforeach()
endfunction()

# The precompiled Qt headers, built once for the whole project by bv_pch: a precompiled header
# is large (over 100 MB), and every target reuses this one instead of building its own. It is
# compiled with the Qt Core definitions alone, which every Qt target has: the compiler refuses
# (invalid-pch, an error here) a header made with a definition its user lacks, or one whose
# meaning a definition of its user would change.
function(bv_add_shared_pch)
    add_library(bv_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch/BvPch.cpp")
    target_link_libraries(bv_pch PRIVATE Qt6::Core)
    target_precompile_headers(bv_pch PRIVATE "${BV_PCH_HEADER}")
    bv_add_header_check_pchs()
endfunction()

# The header check's precompiled headers, the largest first: each is used for a checked header
# that includes all of its files by itself (cmake/HeaderCheckCompile.py). Built as bv_pch is.
set(BV_HEADER_CHECK_PCHS
    "${CMAKE_SOURCE_DIR}/cmake/pch/BvCheckQtObjects.h"
    "${CMAKE_SOURCE_DIR}/cmake/pch/BvCheckQtString.h")
function(bv_add_header_check_pchs)
    if(NOT BV_BUILD_TESTS)
        return()
    endif()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(launcher ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/HeaderCheckCompile.py
        --compiler ${CMAKE_CXX_COMPILER})
    set(files)
    set(index 0)
    foreach(header IN LISTS BV_HEADER_CHECK_PCHS)
        set(target bv_check_pch_${index})
        add_library(${target} OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch/BvPch.cpp")
        target_link_libraries(${target} PRIVATE Qt6::Core)
        set_target_properties(${target} PROPERTIES AUTOMOC OFF)
        bv_target_defaults(${target} NO_PCH)
        target_precompile_headers(${target} PRIVATE "${header}")
        # Where CMake puts the header that includes the precompiled one.
        set(include ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx)
        list(APPEND launcher --pch ${header} ${include})
        list(APPEND files ${include}.gch)
        math(EXPR index "${index} + 1")
    endforeach()
    list(APPEND launcher -- ${CMAKE_CXX_COMPILER_LAUNCHER})
    set_property(GLOBAL PROPERTY BV_HEADER_CHECK_LAUNCHER "${launcher}")
    set_property(GLOBAL PROPERTY BV_HEADER_CHECK_PCH_FILES "${files}")
endfunction()

# Warnings and the shared precompiled Qt headers for one of the project's own targets.
function(bv_target_defaults target)
    cmake_parse_arguments(ARG "NO_PCH" "" "" ${ARGN})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(BV_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(NOT ARG_NO_PCH)
        target_precompile_headers(${target} REUSE_FROM bv_pch)
    endif()
endfunction()

# A library of the project's own code from every .cpp and .h of the calling folder.
# Until the folder holds a .cpp it is an interface library, so that consumers can name it.
#   bv_add_library(<name> [LIBS <libraries>...] [EXCLUDE <file names>...])
function(bv_add_library name)
    cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(sources)
        file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
        add_library(${name} STATIC ${sources} ${headers})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
        bv_target_defaults(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
        file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    bv_check_headers(${name} ${headers})
endfunction()

# The header check: every header of the project's own folders compiles alone, so a header that
# leans on what its includer included first fails the build. One generated file per header
# includes only that header; they are compiled (ccache caches them) with the include folders,
# definitions and options of the header's library, and without the library's precompiled headers,
# which would hide a missing include. A unit takes one of the check's own precompiled headers
# only where the checked header includes every file of it anyway (cmake/HeaderCheckCompile.py).
# Built with the tests (BV_BUILD_TESTS), as part of the default build; generated headers and
# those of third parties are not among the headers given.
#   bv_check_headers(<library> <headers>...)
function(bv_check_headers library)
    set(headers ${ARGN})
    if(NOT BV_BUILD_TESTS OR NOT headers)
        return()
    endif()
    set(folder ${PROJECT_BINARY_DIR}/header-check/${library})
    set(sources)
    foreach(header IN LISTS headers)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
        string(MAKE_C_IDENTIFIER "${relative}" stem)
        set(source ${folder}/${stem}.cpp)
        bv_write_if_changed(${source} "#include \"${relative}\"\n")
        list(APPEND sources ${source})
    endforeach()
    set(check ${library}_header_check)
    add_library(${check} OBJECT ${sources})
    set_target_properties(${check} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${check} PRIVATE ${library})
    else()
        target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
        target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
        target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_OPTIONS>)
        # The library's generated headers (protobuf, moc's, configured files) come first.
        add_dependencies(${check} ${library})
    endif()
    bv_target_defaults(${check} NO_PCH)
    get_property(launcher GLOBAL PROPERTY BV_HEADER_CHECK_LAUNCHER)
    get_property(pchs GLOBAL PROPERTY BV_HEADER_CHECK_PCH_FILES)
    if(launcher)
        set_target_properties(${check} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
        # Each unit waits for the precompiled headers, and is compiled again when one changes.
        set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS "${pchs}")
    endif()
endfunction()
