# Settings shared by the project's own targets, gathered on one INTERFACE
# target so that nothing is set globally: link returnCopyTest_options and a
# target gets the warnings and, when asked for, the sanitizers. The language
# level is each target's own (returnCopyTest_use_options, below): the program
# needs only C++11, its tests C++17.
#
# Warnings become errors through CMake's own CMAKE_COMPILE_WARNING_AS_ERROR
# (CMake 3.24 and later), which CI's presets switch on. The dev preset, the
# README's test command, and a user's plain build only show them, so that a
# newer compiler's new warning fails nothing for a learner.

add_library(returnCopyTest_options INTERFACE)

if(MSVC)
    # The sources are UTF-8 (the tests' comments hold non-ASCII names).
    # Without /utf-8, MSVC reads them in the machine's code page, and under a
    # double-byte one warns C4819, an error with warnings as errors.
    target_compile_options(returnCopyTest_options INTERFACE /W4 /permissive- /utf-8)
else()
    target_compile_options(returnCopyTest_options INTERFACE
        -Wall -Wextra -Wpedantic
        -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
        -Wnon-virtual-dtor -Woverloaded-virtual
        -Wnull-dereference -Wformat=2)
endif()

option(RETURNCOPYTEST_SANITIZE
    "Build with AddressSanitizer and UndefinedBehaviorSanitizer; any report stops the program" OFF)
if(RETURNCOPYTEST_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "RETURNCOPYTEST_SANITIZE: use a GCC or Clang build")
    endif()
    set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(returnCopyTest_options INTERFACE ${_sanitize})
    target_link_options(returnCopyTest_options INTERFACE ${_sanitize})
    unset(_sanitize)
endif()

# A MinGW build links its C++ runtime statically, so the .exe runs on a
# Windows machine that has no MinGW DLLs.
if(MINGW)
    target_link_options(returnCopyTest_options INTERFACE -static)
endif()

# Gives one of the project's own targets the shared settings and the lowest
# language level it compiles at, as standard C++ without compiler extensions
# (-std=c++11, not gnu++11). A higher CMAKE_CXX_STANDARD raises the level; a
# lower one cannot take a target below what it needs.
function(returnCopyTest_use_options target standard)
    target_link_libraries(${target} PRIVATE returnCopyTest_options)
    target_compile_features(${target} PRIVATE cxx_std_${standard})
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()
