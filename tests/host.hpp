// What the tests need from the operating system they run on: a way to start
// the program as a child process with everything it sees chosen by the test,
// and the few facts in which the hosts differ. host_posix.cpp and
// host_windows.cpp implement it; the tests themselves are the same on both.

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Where the child's standard output goes.
enum class Output : std::uint8_t {
    File,   // the file Child::outputFile names
    Full,   // a device on which every write fails for lack of space
    Closed, // nowhere: the child starts without a standard output
};

struct Child {
    std::filesystem::path program;
    std::vector<std::string> args;        // after the program's own name
    std::vector<std::string> environment; // "NAME=value"; nothing else is passed on
    std::filesystem::path inputFile;      // standard input
    Output output = Output::File;
    std::filesystem::path outputFile; // standard output, when output is Output::File
    std::filesystem::path errorFile;  // standard error
};

// Starts the child and waits for its end: "exit N", or "signal N" where the
// host ends processes by signals. Throws std::runtime_error when the child
// cannot be started or waited for, so that this fails the test at hand.
std::string run(const Child& child);

// The folder that holds the running test program.
std::filesystem::path executableDirectory();

// What a newline written in text mode becomes: "\n", or "\r\n" on Windows.
std::string lineEnd();

// The environment that makes the program's "pause" reach `standIn`, a
// program that may also not exist. On POSIX hosts the shell finds "pause" on
// PATH, so PATH is the folder that holds it; on Windows, system() runs the
// command interpreter that COMSPEC names.
std::vector<std::string> interpreterEnvironment(const std::filesystem::path& standIn);

// The arguments the stand-in is given when the program hands over "pause", as
// it logs them: none on POSIX hosts, "/c" and "pause" on Windows.
std::string expectedPauseArguments();

// A device on which every write fails for lack of space, where the host has
// one (/dev/full on Linux and under Wine).
std::optional<std::filesystem::path> fullDevice();

// The longest single argument the host can hand to a child.
std::size_t longestArgument();

} // namespace host
