# Downloads one file for the configure step:
#
#   cmake -Durl=URL -Dfile=FILE -Dtimeout=SECONDS -P download.cmake
#
# tests/CMakeLists.txt runs it in a process of its own so that it can end it
# at a deadline of its own, whatever it waits for. curl's TIMEOUT, here,
# ends a connection, a proxy, a TLS handshake or a transfer that takes too
# long, but not the system's name lookup, which curl waits out however long
# the resolver is set to take.
#
# A transfer that stops altogether gives up after 30 s. On failure FILE is
# removed, FILE.log holds curl's message on its first line and curl's own
# account below it, and the script ends with an error.
cmake_minimum_required(VERSION 3.22)

file(DOWNLOAD "${url}" "${file}"
    TIMEOUT ${timeout}
    INACTIVITY_TIMEOUT 30
    STATUS status
    LOG log)
list(GET status 0 code)
if(NOT code EQUAL 0)
    list(GET status 1 error)
    string(REPLACE "\"" "" error "${error}")
    file(REMOVE "${file}")
    file(WRITE "${file}.log" "${error}\n${log}")
    message(FATAL_ERROR "${error}")
endif()
