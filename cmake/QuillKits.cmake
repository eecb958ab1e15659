# How targets are made, and what each one may see.
#
# Every header is included by its path from the source root ("platform/storage/file.h"), but
# no target has the source root on its include path. Each folder that holds headers has a
# room in the build (build/headers/<folder>) with links to that folder's headers alone, not
# to those of its subfolders; a target sees its own folder's room and the rooms of the targets
# it names in USES, and nothing else. USES is not transitive: a target that includes a header
# of a kit, directly or through another header, names that kit itself. So an include that
# reaches past what a target names does not build (tests/layers proves it).
#
#   quill_add_kit(<target> <folder> SOURCES <file>... [USES <kit>...] [LIBRARIES <lib>...])
#       One kit of a layer: an object library whose objects go into the layer's library.
#       <folder> is its headers' folder from the source root ("platform/storage"). LIBRARIES
#       are linked into the layer's library.
#   quill_add_layer(<target> <output name> EXPORTS <version script> KITS <kit>...)
#       A layer's shared library, made of its kits. It exports what its version script lists,
#       nothing else (see docs/architecture.md).
#   quill_add_library(<target> SOURCES <file>... [USES <target>...])
#       A static library of the current folder, for programs, add-ons and tests to USE.
#   quill_add_program(<target> SOURCES <file>... [USES <target>...] [NO_INSTALL])
#       A program of the current folder, installed into bin unless NO_INSTALL.
#   quill_add_addon(<target> <visible name> SOURCES <file>... [USES <target>...])
#       An add-on module, whose file name is the add-on's user-visible name.
#
# USES names kits (the program links the layer library that holds them) or libraries made by
# quill_add_library (linked as they are). A new program, for example:
#
#   quill_add_program(mailquery SOURCES main.cpp query_command.cpp
#       USES mailkit_core platform_support platform_storage)
#
# DESIGN keeps each layer (platform, mailkit) one shared library, so that the hosts and every
# loaded add-on share one copy of its state (be_app, type information across the module
# boundary). Tests, benchmarks and fuzz targets are not bound by rooms: they see the source
# root (tests/CMakeLists.txt, bench/, fuzz/).

# Libraries and modules link with every symbol resolved, so that a call past the layers'
# exports fails at link time. Not where clang instruments for its sanitizers (the fuzz build):
# their runtime is linked into programs only, and instrumented libraries leave it undefined.
if(QUILL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(QUILL_NO_UNDEFINED "")
else()
    set(QUILL_NO_UNDEFINED "LINKER:--no-undefined")
endif()

# The room of `folder` (relative to the source root): links to the headers of that folder. A
# header added later is linked when the build next configures (CONFIGURE_DEPENDS).
function(_quill_header_room target folder)
    string(REPLACE "/" "_" room_name "${folder}")
    set(root "${CMAKE_BINARY_DIR}/headers/${room_name}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/${folder}")
    file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.h")
    foreach(header ${headers})
        get_filename_component(name "${header}" NAME)
        file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
    endforeach()
    set_target_properties(${target} PROPERTIES QUILL_HEADER_ROOM "${root}")
    target_include_directories(${target} PRIVATE "${root}")
endfunction()

# The folder of the current CMakeLists.txt, relative to the source root.
function(_quill_current_folder out)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Gives `target` the rooms of `uses`; with LINK, also links what they stand for.
function(_quill_use target mode)
    foreach(used ${ARGN})
        if(NOT TARGET ${used})
            message(FATAL_ERROR "${target} USES ${used}, which is no target (yet)")
        endif()
        get_target_property(room ${used} QUILL_HEADER_ROOM)
        if(NOT room)
            message(FATAL_ERROR "${target} USES ${used}, which is no kit nor quill library")
        endif()
        target_include_directories(${target} PRIVATE "${room}")
        if(mode STREQUAL "LINK")
            get_target_property(layer ${used} QUILL_LAYER)
            if(layer)
                target_link_libraries(${target} PRIVATE ${layer})
            else()
                target_link_libraries(${target} PRIVATE ${used})
            endif()
        endif()
    endforeach()
endfunction()

function(quill_add_kit target folder)
    cmake_parse_arguments(PARSE_ARGV 2 KIT "" "" "SOURCES;USES;LIBRARIES")
    add_library(${target} OBJECT ${KIT_SOURCES})
    # A source left out of the list would not be built: say so when configuring, not at link.
    file(GLOB present CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    foreach(source ${present})
        file(RELATIVE_PATH listed "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
        if(NOT listed IN_LIST KIT_SOURCES)
            message(FATAL_ERROR "${source} is in no kit: add it to SOURCES of ${target}")
        endif()
    endforeach()
    _quill_header_room(${target} "${folder}")
    _quill_use(${target} INCLUDE ${KIT_USES})
    target_link_libraries(${target} PUBLIC ${KIT_LIBRARIES})
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

function(quill_add_layer target output_name)
    cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "EXPORTS" "KITS")
    add_library(${target} SHARED)
    target_link_libraries(${target} PRIVATE ${LAYER_KITS})
    foreach(kit ${LAYER_KITS})
        set_target_properties(${kit} PROPERTIES QUILL_LAYER ${target})
    endforeach()
    # Only what the version script names is exported; the rest (internals, the instances of
    # library templates) binds inside the library.
    target_link_options(${target} PRIVATE "LINKER:--version-script=${LAYER_EXPORTS}"
        ${QUILL_NO_UNDEFINED})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${LAYER_EXPORTS}")
    # Calls inside the library bind inside it at link time: no symbol look-up for them at
    # start-up. (Data stays interposable: a program's copy of a variable is the library's.)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
    # Whatever links the layer needs libstdc++ first, ahead of the layers: the loader then
    # finds the symbols of libstdc++'s own 1,700 start-up relocations after one object fewer
    # each. Not with the sanitizers, whose runtime must come first.
    if(NOT QUILL_SANITIZE)
        target_link_options(${target} INTERFACE "LINKER:--push-state,--no-as-needed,-lstdc++,--pop-state")
    endif()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
    install(TARGETS ${target} LIBRARY DESTINATION ${QUILL_LIB_INSTALL_DIR})
endfunction()

function(quill_add_library target)
    cmake_parse_arguments(PARSE_ARGV 1 LIB "" "" "SOURCES;USES")
    add_library(${target} STATIC ${LIB_SOURCES})
    _quill_current_folder(folder)
    _quill_header_room(${target} "${folder}")
    # A static library's users link what it links; they still see only the rooms they name.
    foreach(used ${LIB_USES})
        _quill_use(${target} INCLUDE ${used})
        get_target_property(layer ${used} QUILL_LAYER)
        if(layer)
            target_link_libraries(${target} PUBLIC ${layer})
        else()
            target_link_libraries(${target} PUBLIC ${used})
        endif()
    endforeach()
endfunction()

function(quill_add_program target)
    cmake_parse_arguments(PARSE_ARGV 1 PROG "NO_INSTALL" "" "SOURCES;USES")
    add_executable(${target} ${PROG_SOURCES})
    _quill_current_folder(folder)
    _quill_header_room(${target} "${folder}")
    _quill_use(${target} LINK ${PROG_USES})
    if(NOT PROG_NO_INSTALL)
        install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endfunction()

function(quill_add_addon target visible_name)
    cmake_parse_arguments(PARSE_ARGV 2 ADDON "" "" "SOURCES;USES")
    add_library(${target} MODULE ${ADDON_SOURCES})
    _quill_current_folder(folder)
    _quill_header_room(${target} "${folder}")
    _quill_use(${target} LINK ${ADDON_USES})
    # Every symbol the module needs comes from what it links: a call past the libraries'
    # exports fails here, not when a host loads the module.
    target_link_options(${target} PRIVATE ${QUILL_NO_UNDEFINED})
    set_target_properties(${target} PROPERTIES
        PREFIX "" SUFFIX "" OUTPUT_NAME "${visible_name}"
        LIBRARY_OUTPUT_DIRECTORY "${QUILL_BUILD_ADDON_DIR}"
        CXX_VISIBILITY_PRESET hidden)
    install(TARGETS ${target} LIBRARY DESTINATION "${QUILL_ADDON_INSTALL_DIR}")
endfunction()
