// What the tests need from the operating system they run on: a way to start
// the program as a child process with everything it sees chosen by the test,
// and the few facts in which the hosts differ. host_posix.cpp and
// host_windows.cpp implement it; the tests themselves are the same on both.

#pragma once

#include <chrono>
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

// One variable of the child's environment, as UTF-8 text. Windows hands the
// child wide text made from it, so a folder's name reaches the child without
// passing through a narrow code page on the way.
struct Variable {
    std::string name;
    std::string value;
};

struct Child {
    std::filesystem::path program;
    std::vector<std::string> args;     // after the program's own name
    std::vector<Variable> environment; // nothing else is passed on
    std::filesystem::path inputFile;   // standard input
    Output output = Output::File;
    std::filesystem::path outputFile; // standard output, when output is Output::File
    std::filesystem::path errorFile;  // standard error
    // The whole run takes a few milliseconds, and well under a second under
    // Wine; a child still running after this is hung. It stays well under
    // CTest's own limit, so that the test fails by itself and cleans up.
    std::chrono::milliseconds deadline{std::chrono::seconds(10)};
};

struct Ending {
    // "exit N" (hexadecimal from 0xC0000000, where Windows puts its crash
    // codes), "signal N" where the host ends processes by signals, or
    // "timeout" when the deadline passed.
    std::string status;
    // How far the child, and whatever it started, read into standard input.
    std::uintmax_t inputRead = 0;
};

// Starts the child in this process's working directory, and waits for its
// end. On POSIX hosts it gets no descriptors but its three standard ones.
// Whatever the child started is ended with it, at the deadline or after the
// child's own end, so that no process outlives the run. Throws
// std::runtime_error when the child cannot be started or waited for, so that
// this fails the test at hand.
Ending run(const Child& child);

// The folder that holds the running test program.
std::filesystem::path executableDirectory();

// What a newline written in text mode becomes: "\n", or "\r\n" on Windows.
std::string lineEnd();

// The environment that makes the program's "pause" reach `standIn`, a
// program that may also not exist, given relative to `testsFolder`, where
// the child runs. On POSIX hosts the shell finds "pause" on PATH, so PATH is
// the folder that holds it, as a relative name: the folders of the build
// around it may hold a colon, which would split PATH. On Windows, system()
// runs the command interpreter that COMSPEC names.
std::vector<Variable> interpreterEnvironment(const std::filesystem::path& testsFolder,
                                             const std::filesystem::path& standIn);

// Why the program cannot reach `standIn` through that environment on this
// host, or no value where it can. On Windows the C runtime reads COMSPEC
// through the ANSI code page, which cannot spell every folder's name; a
// short (8.3) name stands in where the volume has one.
std::optional<std::string> interpreterUnreachable(const std::filesystem::path& testsFolder,
                                                  const std::filesystem::path& standIn);

// The environment in which "pause" reaches the host's own command
// interpreter as its users have it: cmd.exe on Windows, the shell with the
// test's own PATH elsewhere.
std::vector<Variable> ownInterpreterEnvironment();

// The dynamic loader's search settings of the test process, for a toolchain
// whose C++ runtime is found only through them.
std::vector<Variable> loaderEnvironment();

// What the command interpreter is handed when the program hands over
// "pause": on POSIX hosts the shell runs pause with no arguments; on Windows
// the interpreter's command line holds "/c pause" after its own path.
std::vector<std::string> pauseArguments();

// A device on which every write fails for lack of space, where the host has
// one (/dev/full on Linux and under Wine).
std::optional<std::filesystem::path> fullDevice();

// The longest single argument the host can hand to a child.
std::size_t longestArgument();

} // namespace host
