# The build tree has the shape of an installed tree: programs in <build>/bin, our libraries in
# <build>/lib/quillmail, add-on modules in <build>/lib/quillmail/addons (with the GNUInstallDirs
# names). The libraries are private to the programs and add-ons, so they stay out of the
# system's library folder: no other program links them, and no other package's file can clash.
# Every run path and the add-on folder are relative to the file that uses them ($ORIGIN, the
# program's own location), so one rule serves the build tree, any install prefix, a DESTDIR
# stage and a tree moved as a whole, and no binary holds the path of a build folder.

foreach(dir BINDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the install prefix "
                            "(the installed tree finds its parts relative to itself)")
    endif()
endforeach()

set(QUILL_LIB_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/quillmail")
set(QUILL_ADDON_INSTALL_DIR "${QUILL_LIB_INSTALL_DIR}/addons")
set(QUILL_BUILD_ADDON_DIR "${CMAKE_BINARY_DIR}/${QUILL_ADDON_INSTALL_DIR}")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${QUILL_LIB_INSTALL_DIR}")
# The add-on folder as the loader finds it: relative to the folder of the running program.
file(RELATIVE_PATH QUILL_ADDON_DIR_FROM_PROGRAM
    "/${CMAKE_INSTALL_BINDIR}" "/${QUILL_ADDON_INSTALL_DIR}")

# The run path is the installed one from the start: nothing is rewritten at install time, and
# nothing pads it with the empty entries that would make the loader search the current folder.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)

# Gives every program and library target made under `dir` (and its subfolders) the run path
# "$ORIGIN/<from its output folder to the library folder>". Called once, after all targets are
# made, so that a target added anywhere gets a correct run path without a line of its own.
function(quill_set_run_paths dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
        elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            get_target_property(out ${target} LIBRARY_OUTPUT_DIRECTORY)
        else()
            continue()
        endif()
        get_target_property(imported ${target} IMPORTED)
        if(imported OR NOT out)
            continue()
        endif()
        file(RELATIVE_PATH rel "${out}" "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
        string(REGEX REPLACE "/$" "" rel "${rel}")
        if(rel STREQUAL "")
            set(path "$ORIGIN")
        else()
            set(path "$ORIGIN/${rel}")
        endif()
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${path}")
    endforeach()
    get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(child ${children})
        quill_set_run_paths("${child}")
    endforeach()
endfunction()
