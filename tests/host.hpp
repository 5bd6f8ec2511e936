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

// One variable of the child's environment. The value is held as a path, which
// keeps any text in the host's own string type: a folder's name reaches the
// child without passing through a narrow code page on the way.
struct Variable {
    std::string name;
    std::filesystem::path value;
};

struct Child {
    std::filesystem::path program;
    std::vector<std::string> args;     // after the program's own name
    std::vector<Variable> environment; // nothing else is passed on
    std::filesystem::path workingDirectory;
    std::filesystem::path inputFile; // standard input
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

// Starts the child with no descriptors or handles but its three standard
// ones, and waits for its end. Whatever the child started is ended with it,
// at the deadline or after the child's own end, so that no process outlives
// the run. Throws std::runtime_error when the child cannot be started or
// waited for, so that this fails the test at hand.
Ending run(const Child& child);

// The folder that holds the running test program.
std::filesystem::path executableDirectory();

// What a newline written in text mode becomes: "\n", or "\r\n" on Windows.
std::string lineEnd();

// The environment that makes the program's "pause" reach `standIn`, a
// program that may also not exist, given relative to the child's working
// directory. On POSIX hosts the shell finds "pause" on PATH, so PATH is the
// folder that holds it, as a relative name: the folders of the build around
// it may hold a colon, which would split PATH. On Windows, system() runs the
// command interpreter that COMSPEC names.
std::vector<Variable> interpreterEnvironment(const std::filesystem::path& workingDirectory,
                                             const std::filesystem::path& standIn);

// The environment in which "pause" reaches the host's own command
// interpreter as its users have it: cmd.exe on Windows, the shell with the
// test's own PATH elsewhere.
std::vector<Variable> ownInterpreterEnvironment();

// The dynamic loader's search settings of the test process, for a toolchain
// whose C++ runtime is found only through them.
std::vector<Variable> loaderEnvironment();

// The arguments the stand-in is given when the program hands over "pause", as
// it logs them: none on POSIX hosts, what follows the interpreter's path on
// Windows.
std::string expectedPauseArguments();

// A device on which every write fails for lack of space, where the host has
// one (/dev/full on Linux and under Wine).
std::optional<std::filesystem::path> fullDevice();

// The longest single argument the host can hand to a child.
std::size_t longestArgument();

} // namespace host
