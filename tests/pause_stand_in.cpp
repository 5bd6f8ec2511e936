// Stands in for whatever carries out the program's "pause" in the tests.
//
// On POSIX hosts the command interpreter (/bin/sh) looks "pause" up on PATH,
// so the tests put this program on the child's PATH under that name. On
// Windows the C runtime's system() starts the program that COMSPEC names,
// with the arguments "/c pause", so the tests name this program there.
// Either way it sees exactly what the program handed over.
//
// Each run
//   - appends one line to the file named by PAUSE_STAND_IN_LOG: "called",
//     then each argument in brackets;
//   - writes a marker line to standard output, which it shares with the
//     program, so the marker's place shows what the program wrote before;
//   - echoes every line it can read from standard input, so a test sees
//     what the program left unread;
//   - ends as PAUSE_STAND_IN_ENDING asks: "exit N", or "kill" to end
//     abruptly, as a crash does. Without it, it exits with 0.
//
// It writes nothing to standard error, which belongs to the program.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

[[noreturn]] void endAbruptly()
{
#ifdef _WIN32
    // The status Windows gives a process that died of an access violation.
    constexpr UINT accessViolation = 0xC0000005U;
    TerminateProcess(GetCurrentProcess(), accessViolation);
#else
    std::raise(SIGKILL);
#endif
    std::abort(); // not reached
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);

    // The log is closed again before standard output is used: when the
    // program's standard output is closed, a file opened meanwhile can take
    // its descriptor, and the marker must not land in the log.
    if (const char* logPath = std::getenv("PAUSE_STAND_IN_LOG")) {
        std::ofstream log(logPath, std::ios::app | std::ios::binary);
        log << "called";
        for (const std::string& arg : args) {
            log << " [" << arg << ']';
        }
        log << '\n';
    }

    std::cout << "[pause stand-in ran]\n";
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << "stdin: " << line << '\n';
    }
    std::cout.flush();

    const char* ending = std::getenv("PAUSE_STAND_IN_ENDING");
    std::istringstream how(ending != nullptr ? ending : "exit 0");
    std::string verb;
    int status = EXIT_FAILURE;
    how >> verb >> status;
    if (verb == "kill") {
        endAbruptly();
    }
    return status;
}
