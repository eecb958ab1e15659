# The kits of a layer. DESIGN keeps each layer (platform, mailkit) one shared library, so that
# the hosts and every loaded add-on share one copy of its state (be_app, type information
# across the module boundary); within a layer each kit is an object library of its own, and
# the layer's library is made of them.
#
# A kit's headers are included as "<path>/name.h" (path: "platform/storage"), found through a
# folder of the build that holds links to that folder's headers alone. A kit sees only its own headers and those
# of the kits it USES (and theirs), so a kit that includes a header of a kit above it does not
# build. What a kit links (LIBRARIES) is linked into the layer's library.
#
#   quill_add_kit(<target> <path> SOURCES <file>... [USES <kit>...] [LIBRARIES <lib>...])
function(quill_add_kit target path)
    cmake_parse_arguments(PARSE_ARGV 2 KIT "" "" "SOURCES;USES;LIBRARIES")
    add_library(${target} OBJECT ${KIT_SOURCES})
    # A source left out of the list would not be built: say so when configuring, not at link.
    file(GLOB present CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${path}/*.cpp")
    foreach(source ${present})
        file(RELATIVE_PATH listed "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
        if(NOT listed IN_LIST KIT_SOURCES)
            message(FATAL_ERROR "${source} is in no kit: add it to SOURCES of ${target}")
        endif()
    endforeach()
    # Links to the headers of the kit's folder, not of its subfolders (the mail kit's chain
    # machinery sits in a subfolder of the core's). A header added later is linked when the
    # build next runs.
    set(root "${CMAKE_BINARY_DIR}/kits/${target}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/${path}")
    file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${path}/*.h")
    foreach(header ${headers})
        get_filename_component(name "${header}" NAME)
        file(CREATE_LINK "${header}" "${root}/${path}/${name}" SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${KIT_USES} ${KIT_LIBRARIES})
endfunction()

# The shared library `target` of a layer, made of the object files of `kits`. Its users
# include every header of the layer from the source tree.
function(quill_add_layer target output_name)
    add_library(${target} SHARED)
    target_link_libraries(${target} PRIVATE ${ARGN})
    # Calls inside the library bind inside it at link time: no symbol look-up for them at
    # start-up. (Data stays interposable: a program's copy of a variable is the library's.)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
    # Whatever links the layer needs libstdc++ first, ahead of the layers: the loader then
    # finds the symbols of libstdc++'s own 1,700 start-up relocations after one object fewer
    # each. (Only libstdc++'s string members are defined on both sides, identically.) Not with
    # the sanitizers, whose runtime must come first.
    if(NOT QUILL_SANITIZE)
        target_link_options(${target} INTERFACE "LINKER:--push-state,--no-as-needed,-lstdc++,--pop-state")
    endif()
    foreach(kit ${ARGN})
        target_compile_options(${kit} PRIVATE -fno-semantic-interposition)
    endforeach()
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
    install(TARGETS ${target} LIBRARY DESTINATION ${QUILL_LIB_INSTALL_DIR})
endfunction()
