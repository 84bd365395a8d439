# Third-party code, all from Debian packages. One interface target carries it.
add_library(norvek_dependencias INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(norvek_dependencias INTERFACE Threads::Threads)
# A canary in every function with an array or an address taken of a local.
target_compile_options(norvek_dependencias INTERFACE -fstack-protector-strong)
target_link_options(norvek_dependencias INTERFACE -fstack-protector-strong)

if(WIN32)
    # The cross compiler must not see /usr/include (Linux headers would shadow the
    # mingw-w64 ones); it reaches the header-only libraries through a folder that
    # exposes only their trees.
    set(externo ${CMAKE_BINARY_DIR}/incluir-externo)
    file(MAKE_DIRECTORY ${externo})
    foreach(arbol boost nlohmann)
        if(NOT EXISTS ${externo}/${arbol})
            file(CREATE_LINK /usr/include/${arbol} ${externo}/${arbol} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(norvek_dependencias SYSTEM INTERFACE ${externo})
    target_compile_definitions(norvek_dependencias INTERFACE
        UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
        BOOST_ASIO_NO_DEPRECATED)
    include(${CMAKE_CURRENT_LIST_DIR}/carga_diferida.cmake)
    norvek_bibliotecas_diferidas(diferidas)
    target_link_libraries(norvek_dependencias INTERFACE
        ${diferidas} ws2_32 advapi32 shell32 crypt32 ntdll)
    target_link_options(norvek_dependencias INTERFACE -static -static-libgcc -static-libstdc++ -municode)
else()
    # TLS for the HTTP client.
    find_package(OpenSSL 3 REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
    find_package(Boost 1.74 REQUIRED)
    target_link_libraries(norvek_dependencias INTERFACE OpenSSL::SSL
        nlohmann_json::nlohmann_json Boost::boost)
    target_compile_definitions(norvek_dependencias INTERFACE BOOST_ASIO_NO_DEPRECATED)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Boost 1.74 looks for clang's coroutines only through <experimental/coroutine>,
        # which libstdc++ lacks; the standard <coroutine> it finds on its own.
        target_compile_definitions(norvek_dependencias INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
    endif()
endif()
