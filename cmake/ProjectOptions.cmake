# Settings shared by the project's own targets, gathered on one INTERFACE
# target so that nothing is set globally: link returnCopyTest_options and a
# target gets standard C++17, the warnings and, when asked for, the sanitizers.
#
# Warnings become errors through CMake's own CMAKE_COMPILE_WARNING_AS_ERROR
# (CMake 3.24 and later), which the developer and CI presets switch on; a
# user's plain build only shows them.

add_library(returnCopyTest_options INTERFACE)
target_compile_features(returnCopyTest_options INTERFACE cxx_std_17)
# Standard C++ only (-std=c++17, not gnu++17), for every target defined here.
set(CMAKE_CXX_EXTENSIONS OFF)

if(MSVC)
    target_compile_options(returnCopyTest_options INTERFACE /W4 /permissive-)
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
