# The Windows executable comes out the same, byte for byte, from the same commit
# wherever and whenever it is built: no build folder in its strings or debug
# information, no link time stamp in its headers. The release script reads the
# link map to list what the static runtime put in the executable.
if(WIN32)
    # The last map that matches wins: the build folder may lie inside the sources.
    add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
                        "-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build")
    add_link_options(LINKER:--no-insert-timestamp)
endif()

function(norvek_mapa_enlace objetivo)
    if(WIN32)
        target_link_options(${objetivo} PRIVATE "LINKER:-Map=$<TARGET_FILE:${objetivo}>.map")
    endif()
endfunction()
