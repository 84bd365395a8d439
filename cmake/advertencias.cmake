# Warnings every target of ours is built with; errors in CI.
function(norvek_advertencias objetivo)
    target_compile_options(${objetivo} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
        -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wno-missing-field-initializers)
    if(NORVEK_WERROR)
        target_compile_options(${objetivo} PRIVATE -Werror)
    endif()
endfunction()

if(NORVEK_SANITIZADORES)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()
