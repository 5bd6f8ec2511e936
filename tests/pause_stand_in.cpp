// Stands in for whatever carries out the program's "pause" in the tests.
//
// On POSIX hosts the command interpreter (/bin/sh) looks "pause" up on PATH,
// so the tests put this program on the child's PATH under that name. On
// Windows the C runtime's system() starts the program that COMSPEC names,
// with the command line "<COMSPEC> /c pause", so the tests name this program
// there. Either way it sees exactly what the program handed over.
//
// Each run
//   - appends one line to the file named by PAUSE_STAND_IN_LOG: "called",
//     then what it was handed, in brackets. On POSIX hosts that is each
//     argument. On Windows it is what follows the interpreter's own path on
//     the command line, taken whole, as cmd.exe takes it: the C runtime puts
//     that path in front unquoted, and it may hold spaces. On POSIX hosts any
//     descriptor it inherited beyond the standard three follows as "fd [N]";
//   - writes a marker line to standard output, which it shares with the
//     program, so the marker's place shows what the program wrote before;
//   - when it is to succeed, echoes every line it can read from standard
//     input, as a real pause reads its key. A failing one reads nothing, so
//     a test sees whether the program itself read its input;
//   - ends as PAUSE_STAND_IN_ENDING asks:
//       "exit N";
//       "kill": ends abruptly, as a crash does;
//       "kill-interpreter": ends the command interpreter that started it
//         abruptly. Where the interpreter ran it in its own place (a shell
//         that execs a lone command does; on Windows the stand-in is the
//         interpreter), that is the stand-in itself;
//       "hang": never ends by itself, and appends a "." to the log every
//         10 ms for as long as it lives.
//     Without it, it exits with 0.
//
// It writes nothing to standard error, which belongs to the program.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "windows_text.hpp"
#else
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

// A variable of the environment, read wide.
std::optional<fs::path> setting(const std::string& name)
{
    if (std::optional<std::wstring> value = windows_text::variable(windows_text::widen(name))) {
        return fs::path(*value);
    }
    return std::nullopt;
}

// What the program handed over: the rest of the command line after the
// interpreter's path, which the C runtime takes from COMSPEC, and after the
// one blank that separates them. Like cmd.exe, it reads the command line
// whole, not the arguments the C runtime split it into.
std::vector<std::string> handedOver(const std::vector<std::string>& /*args*/)
{
    std::wstring rest = GetCommandLineW();
    if (const std::optional<fs::path> interpreter = setting("COMSPEC")) {
        const std::wstring& path = interpreter->native();
        if (rest.compare(0, path.size(), path) == 0) {
            rest.erase(0, path.size());
        }
        else if (rest.compare(0, path.size() + 2, L'"' + path + L'"') == 0) {
            rest.erase(0, path.size() + 2);
        }
    }
    if (!rest.empty() && rest.front() == L' ') {
        rest.erase(0, 1);
    }
    // The log is UTF-8 whatever the code page, as the tests compare it.
    return {windows_text::utf8(rest)};
}

[[noreturn]] void endAbruptly()
{
    // The status Windows gives a process that died of an access violation.
    constexpr UINT accessViolation = 0xC0000005U;
    TerminateProcess(GetCurrentProcess(), accessViolation);
    std::abort(); // not reached
}

// On Windows the stand-in is the command interpreter.
[[noreturn]] void endInterpreter()
{
    endAbruptly();
}

std::vector<std::string> inheritedDescriptors()
{
    return {};
}

#else

std::optional<fs::path> setting(const std::string& name)
{
    if (const char* value = std::getenv(name.c_str())) {
        return fs::path(value);
    }
    return std::nullopt;
}

std::vector<std::string> handedOver(const std::vector<std::string>& args)
{
    return args;
}

[[noreturn]] void endAbruptly()
{
    std::raise(SIGKILL);
    std::abort(); // not reached
}

// The tests start the program as the leader of its own process group, and
// neither system() nor a non-interactive shell starts another. So when the
// parent is the group's leader, the shell ran "pause" in its own place, and
// this process is the interpreter.
void endInterpreter()
{
    if (getppid() == getpgrp()) {
        endAbruptly();
    }
    kill(getppid(), SIGKILL);
}

// Descriptors open here beyond standard input, output and error.
std::vector<std::string> inheritedDescriptors()
{
    std::vector<std::string> found;
    const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int descriptor = 3; descriptor < limit; ++descriptor) {
        struct stat status {};
        if (fstat(descriptor, &status) == 0) {
            found.push_back(std::to_string(descriptor));
        }
    }
    return found;
}

#endif

} // namespace

int main(int argc, char* argv[])
{
    // Looked at first, before this program opens anything of its own.
    const std::vector<std::string> descriptors = inheritedDescriptors();
    const std::vector<std::string> handed = handedOver({argv + 1, argv + argc});

    const std::optional<fs::path> logPath = setting("PAUSE_STAND_IN_LOG");
    // The log is closed again before standard output is used: when the
    // program's standard output is closed, a file opened meanwhile can take
    // its descriptor, and the marker must not land in the log.
    if (logPath) {
        std::ofstream log(*logPath, std::ios::app | std::ios::binary);
        log << "called";
        for (const std::string& text : handed) {
            log << " [" << text << ']';
        }
        for (const std::string& descriptor : descriptors) {
            log << " fd [" << descriptor << ']';
        }
        log << '\n';
    }

    const std::optional<fs::path> ending = setting("PAUSE_STAND_IN_ENDING");
    std::istringstream how(ending ? ending->string() : "exit 0");
    std::string verb;
    int status = EXIT_FAILURE;
    how >> verb >> status;

    std::cout << "[pause stand-in ran]\n";
    if (verb == "exit" && status == 0) {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::cout << "stdin: " << line << '\n';
        }
    }
    std::cout.flush();

    if (verb == "kill") {
        endAbruptly();
    }
    if (verb == "kill-interpreter") {
        endInterpreter();
    }
    if (verb == "hang") {
        for (;;) {
            if (logPath) {
                std::ofstream(*logPath, std::ios::app | std::ios::binary) << '.';
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status;
}
