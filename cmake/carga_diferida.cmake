# Windows: the system libraries the program imports that are not KnownDLLs
# (WINHTTP, IPHLPAPI, bcrypt, MSWSOCK) would be searched for in the folder the
# executable was started from before System32, and loaded before wmain runs.
# They are delay-loaded instead: wmain first restricts the search to System32
# (SetDefaultDllDirectories), and each library is loaded from there on first use.
#
# binutils' ld cannot set an image's DependentLoadFlags (it fills no load
# configuration directory), so this is the form the toolchain can produce.
# The delay-import libraries are made from the mingw-w64 import libraries:
# every name those export, through dlltool --output-delaylib.
function(norvek_bibliotecas_diferidas resultado)
    find_program(NORVEK_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
    find_program(NORVEK_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
    set(carpeta ${CMAKE_BINARY_DIR}/carga-diferida)
    file(MAKE_DIRECTORY ${carpeta})
    set(bibliotecas)
    foreach(par winhttp:WINHTTP.dll iphlpapi:IPHLPAPI.DLL bcrypt:bcrypt.dll mswsock:MSWSOCK.dll)
        string(REPLACE ":" ";" par ${par})
        list(GET par 0 nombre)
        list(GET par 1 dll)
        find_library(importacion_${nombre} NAMES ${nombre} REQUIRED)
        set(def ${carpeta}/${nombre}.def)
        set(diferida ${carpeta}/lib${nombre}_diferida.a)
        execute_process(COMMAND ${NORVEK_NM} -g ${importacion_${nombre}}
            OUTPUT_VARIABLE simbolos RESULT_VARIABLE r)
        if(NOT r EQUAL 0)
            message(FATAL_ERROR "nm ${importacion_${nombre}}: ${r}")
        endif()
        string(REGEX MATCHALL " I __imp_[^\n]+" importados "${simbolos}")
        list(TRANSFORM importados REPLACE " I __imp_" "")
        list(REMOVE_DUPLICATES importados)
        list(SORT importados)
        list(JOIN importados "\n" exportados)
        file(WRITE ${def} "LIBRARY ${dll}\nEXPORTS\n${exportados}\n")
        # Run in the folder with bare names: dlltool names the library's symbols
        # after its output path, which would put the build folder in them.
        execute_process(COMMAND ${NORVEK_DLLTOOL} --input-def ${nombre}.def --dllname ${dll}
            --output-delaylib lib${nombre}_diferida.a --temp-prefix ${nombre}_diferida
            WORKING_DIRECTORY ${carpeta} RESULT_VARIABLE r)
        if(NOT r EQUAL 0)
            message(FATAL_ERROR "dlltool ${def}: ${r}")
        endif()
        list(APPEND bibliotecas ${diferida})
    endforeach()
    list(APPEND bibliotecas delayimp)
    set(${resultado} ${bibliotecas} PARENT_SCOPE)
endfunction()
