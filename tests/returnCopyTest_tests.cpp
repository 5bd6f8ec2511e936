// Behaviour of returnCopyTest as its users meet it: each test starts the
// built program as a child process with the arguments, environment, standard
// input, standard output and standard error of the test's choosing, and
// checks what it wrote and how it ended.
//
// The program hands "pause" to the host's command interpreter. The child's
// environment decides what that reaches: the pause stand-in built with the
// tests, a copy of it in a folder with an awkward name, the host's own
// interpreter, or nothing at all. The stand-in logs how it was called, writes a
// marker to the standard output it shares with the program and, when it is
// to succeed, echoes what it finds on standard input. The same cases run on every host; host.hpp
// holds the few facts in which hosts differ, such as the line end.

#include "host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Text as the host writes it in text mode: every "\n" becomes its line end.
std::string onHost(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        result += c == '\n' ? host::lineEnd() : std::string(1, c);
    }
    return result;
}

const std::string fourLines = onHost("One arg constructor: 11\n"
                                     "1: CopyTest object with data member i = 11\n"
                                     "2: CopyTest object with data member i = 99\n"
                                     "3: CopyTest object with data member i = 11\n");

const std::string outputFailedMessage =
    onHost("returnCopyTest: writing to standard output failed\n");

// What the stand-in writes first to its standard output.
const std::string pauseMarker = onHost("[pause stand-in ran]\n");

// The stand-in's log after the program handed it "pause" once: "called",
// then each thing it was handed, in brackets.
const std::string onePauseCall = [] {
    std::string line = "called";
    for (const std::string& argument : host::pauseArguments()) {
        line += " [" + argument + "]";
    }
    return line + "\n";
}();

using host::Output;

struct Outcome {
    std::string ending;           // "exit N", "signal N" or "timeout"
    std::uintmax_t inputRead = 0; // how much of standard input the run read
    std::string out;              // empty unless standard output was a file
    std::string err;
};

// The whole file, or nothing where there is no such file.
std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A new, empty folder in `parent`, named `prefix` and a random number.
fs::path makeUniqueDirectory(const fs::path& parent, const std::string& prefix)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = parent / (prefix + std::to_string(random()));
        if (fs::create_directory(dir)) {
            return dir;
        }
    }
    throw std::runtime_error("cannot create a folder in " + parent.string());
}

// A path from UTF-8 text, whatever the host's narrow encoding.
fs::path fromUtf8(const std::string& text)
{
#if defined(__cpp_char8_t)
    return {std::u8string(text.begin(), text.end())};
#else
    return fs::u8path(text);
#endif
}

// A path as UTF-8 text, whatever the host's narrow encoding.
std::string utf8(const fs::path& path)
{
    const auto text = path.u8string(); // std::string before C++20, std::u8string since
    return {text.begin(), text.end()};
}

// Names each case of a table after its name field, in test names and in
// failure messages.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& testInfo)
{
    return testInfo.param.name;
}

class ReturnCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program runs in the tests' folder, which also holds it.
        fs::current_path(host::executableDirectory());
        if (const std::optional<std::string> why =
                host::interpreterUnreachable(fs::current_path(), PAUSE_STAND_IN)) {
            GTEST_SKIP() << *why;
        }
        dir = makeUniqueDirectory(fs::temp_directory_path(), "returnCopyTest.");
        logFolder = dir;
        // Until a test installs the stand-in, "pause" reaches nothing.
        pauseProgram = fs::path("no-pause-here") / fs::path(PAUSE_STAND_IN).filename();
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        if (!programs.empty()) {
            fs::remove_all(programs, ignored);
        }
    }

    // Lets the program's "pause" reach the stand-in, which then ends as
    // `ending` says: "exit N", "kill", "kill-interpreter" or "hang".
    void installPause(const std::string& ending = "exit 0")
    {
        pauseProgram = fs::path(PAUSE_STAND_IN).make_preferred();
        pauseEnding = ending;
    }

    // As installPause, with a copy of the stand-in in a folder named
    // `folderName`, and its log in another folder of that name. The copy goes
    // beside the tests, where programs can run, not into the temporary folder,
    // which may not let them.
    void installPauseIn(const fs::path& folderName)
    {
        installPause();
        const fs::path tests = fs::current_path();
        programs = makeUniqueDirectory(tests, "interpreters.");
        const fs::path folder = programs / folderName;
        fs::create_directory(folder);
        fs::copy_file(tests / pauseProgram, folder / pauseProgram.filename());
        pauseProgram = folder.lexically_relative(tests) / pauseProgram.filename();
        logFolder = dir / folderName;
        fs::create_directory(logFolder);
    }

    // Lets the program's "pause" reach the host's own command interpreter.
    void useOwnInterpreter()
    {
        ownInterpreter = true;
    }

    // Where "pause" leads, relative to the tests' folder.
    [[nodiscard]] const fs::path& pause() const
    {
        return pauseProgram;
    }

    [[nodiscard]] std::string pauseLog() const
    {
        return readFile(logFolder / "pause.log");
    }

    // A run as it should go with a pause that succeeds: status 0, nothing on
    // standard error, and standard output, a file that the program and pause
    // share, holding the four lines and then pause's marker, which can only
    // follow them if each line was flushed before pause ran. Pause was called
    // once, with exactly the command the program handed over, and inherited
    // nothing but the standard streams.
    void expectTheWholeRun(const Outcome& result) const
    {
        EXPECT_EQ(result.ending, "exit 0");
        EXPECT_EQ(result.out, fourLines + pauseMarker);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(pauseLog(), onePauseCall);
    }

    [[nodiscard]] Outcome run(const std::vector<std::string>& args = {},
                              Output output = Output::File, const std::string& input = "",
                              std::chrono::milliseconds deadline = host::Child{}.deadline) const
    {
        host::Child child;
        const fs::path tests = fs::current_path();
        child.program = tests / RETURNCOPYTEST_PROGRAM;
        child.args = args;
        child.environment = ownInterpreter ? host::ownInterpreterEnvironment()
                                           : host::interpreterEnvironment(tests, pauseProgram);
        for (host::Variable& variable : host::loaderEnvironment()) {
            child.environment.push_back(std::move(variable));
        }
        child.environment.push_back({"PAUSE_STAND_IN_LOG", utf8(logFolder / "pause.log")});
        child.environment.push_back({"PAUSE_STAND_IN_ENDING", pauseEnding});
        child.inputFile = dir / "stdin";
        child.output = output;
        child.outputFile = dir / "stdout";
        child.errorFile = dir / "stderr";
        child.deadline = deadline;
        writeFile(child.inputFile, input);

        // A file held open, without close-on-exec, while the child runs. What
        // else this process has open depends on what started it (ctest, say);
        // this one is always there, for pause's log to show on POSIX hosts if
        // the child was not kept from it.
        const std::ofstream heldOpen(dir / "held-open");
        if (!heldOpen) {
            throw std::runtime_error("cannot open " + (dir / "held-open").string());
        }
        Outcome result;
        const host::Ending ending = host::run(child);
        result.ending = ending.status;
        result.inputRead = ending.inputRead;
        if (output == Output::File) {
            result.out = readFile(child.outputFile);
        }
        result.err = readFile(child.errorFile);
        return result;
    }

private:
    fs::path dir;          // the test's own files, in the temporary folder
    fs::path programs;     // copies of the stand-in, when the test makes any
    fs::path logFolder;    // where the stand-in keeps its log
    fs::path pauseProgram; // the stand-in, relative to the tests' folder
    std::string pauseEnding = "exit 0";
    bool ownInterpreter = false;
};

TEST_F(ReturnCopyTest, WritesTheFourLinesThenHandsPauseOverOnceAndExitsWithZero)
{
    installPause();

    expectTheWholeRun(run());
}

TEST_F(ReturnCopyTest, LeavesStandardInputUnreadForTheInterpreter)
{
    installPause();
    const std::string input = "press any key\nor two\n";

    const Outcome result = run({}, Output::File, input);

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out,
              fourLines + pauseMarker + onHost("stdin: press any key\nstdin: or two\n"));
    EXPECT_EQ(result.inputRead, input.size());
}

TEST_F(ReturnCopyTest, RunsTheHostsOwnInterpreterAfterTheFourLines)
{
    // On Windows cmd.exe's pause writes its prompt and takes the key; a POSIX
    // shell finds no pause and says so on standard error. Either way the
    // interpreter's own words, which Windows translates, come after the four
    // lines and are not matched here.
    useOwnInterpreter();

    const Outcome result = run({}, Output::File, "x\n");

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out.substr(0, fourLines.size()), fourLines);
    EXPECT_GT(result.out.size() + result.err.size(), fourLines.size())
        << "the interpreter wrote nothing after the four lines";
    EXPECT_EQ(result.err.find(outputFailedMessage), std::string::npos);
}

TEST_F(ReturnCopyTest, AHungRunIsEndedWholeAtItsDeadline)
{
    // The stand-in never ends, so neither does the program, which waits for
    // it. The deadline must end both: while the stand-in lives it keeps
    // adding to its log.
    installPause("hang");

    const Outcome result = run({}, Output::File, "", std::chrono::seconds(2));

    EXPECT_EQ(result.ending, "timeout");
    const std::string log = pauseLog();
    EXPECT_EQ(log.substr(0, onePauseCall.size()), onePauseCall) << "the stand-in never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pauseLog(), log) << "the stand-in is still running";
}

// --- Arguments are ignored --------------------------------------------------

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ArgumentsCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class ArgumentsAreIgnored : public ReturnCopyTest,
                            public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(ArgumentsAreIgnored, SameOutputAndStatus)
{
    installPause();

    expectTheWholeRun(run(GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(
    ReturnCopyTest, ArgumentsAreIgnored,
    ::testing::Values(ArgumentsCase{"OneWord", {"anything"}},
                      ArgumentsCase{"OptionLike", {"--help", "-v", "/?", "--"}},
                      ArgumentsCase{"Numbers", {"42", "-1", "99"}}, ArgumentsCase{"Empty", {""}},
                      ArgumentsCase{"ShellLike",
                                    {"two words", "*", "$(echo x)", "; echo y", "pause"}},
                      ArgumentsCase{"Many", std::vector<std::string>(500, "x")},
                      ArgumentsCase{"Long", {std::string(host::longestArgument(), 'a')}}),
    caseName<ArgumentsCase>);

// --- Whatever pause does, the run ends normally -----------------------------

struct PauseCase {
    const char* name;
    std::optional<std::string> ending; // no value: "pause" reaches nothing at all
};

void PrintTo(const PauseCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class PauseOutcomeIsIgnored : public ReturnCopyTest,
                              public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseOutcomeIsIgnored, StillFourLinesStatusZeroAndInputUnread)
{
    const std::optional<std::string>& ending = GetParam().ending;
    if (ending) {
        installPause(*ending);
    }

    // A failing pause reads nothing, and neither may the program.
    const Outcome result = run({}, Output::File, "a key\n");

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out, ending ? fourLines + pauseMarker : fourLines);
    EXPECT_EQ(pauseLog(), ending ? onePauseCall : "");
    EXPECT_EQ(result.inputRead, 0U);
}

INSTANTIATE_TEST_SUITE_P(ReturnCopyTest, PauseOutcomeIsIgnored,
                         ::testing::Values(PauseCase{"NotFound", std::nullopt},
                                           PauseCase{"ExitsWithOne", "exit 1"},
                                           PauseCase{"ExitsWith127", "exit 127"},
                                           PauseCase{"Killed", "kill"},
                                           // Not a copy of Killed: on POSIX hosts it is the
                                           // one row that catches a program returning
                                           // system()'s result as its own status. That
                                           // result is the shell's wait status, whose low
                                           // byte, all an exit status keeps, is 0 whenever
                                           // the shell exits. dash forks for pause, so a
                                           // killed pause only makes it exit with 137; a
                                           // killed shell leaves its signal there.
                                           PauseCase{"InterpreterKilled", "kill-interpreter"}),
                         caseName<PauseCase>);

// --- The interpreter may live in any folder ---------------------------------

struct LocationCase {
    const char* name;
    std::optional<std::string> folder; // UTF-8; no value: where the build puts it
};

void PrintTo(const LocationCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class InterpreterLocation : public ReturnCopyTest,
                            public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InterpreterLocation, MakesNoDifference)
{
    if (const std::optional<std::string>& folder = GetParam().folder) {
        installPauseIn(fromUtf8(*folder));
        if (const std::optional<std::string> why =
                host::interpreterUnreachable(fs::current_path(), pause())) {
            GTEST_SKIP() << *why;
        }
    }
    else {
        installPause();
    }

    expectTheWholeRun(run());
}

INSTANTIATE_TEST_SUITE_P(
    ReturnCopyTest, InterpreterLocation,
    ::testing::Values(LocationCase{"BuildFolder", std::nullopt},
                      LocationCase{"FolderWithSpaces", "Ada Lovelace's pause"},
                      // "Crème brûlée", which the ANSI code page of
                      // Western Windows (1252) can spell.
                      LocationCase{"AccentedFolder", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                                                     "e"},
                      // "café 用户", spelt in bytes so that no compiler reads
                      // the source in another encoding.
                      LocationCase{"NonAsciiFolder", "caf\xC3\xA9 \xE7\x94\xA8\xE6\x88\xB7"}),
    caseName<LocationCase>);

// --- A failure to write is reported, not hidden -----------------------------

struct OutputFailureCase {
    const char* name;
    Output output;
};

void PrintTo(const OutputFailureCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class OutputFailure : public ReturnCopyTest,
                      public ::testing::WithParamInterface<OutputFailureCase> {};

TEST_P(OutputFailure, IsReportedOnStandardErrorWithStatusOne)
{
    if (GetParam().output == Output::Full && !host::fullDevice()) {
        GTEST_SKIP() << "this host has no device on which every write fails for lack of space";
    }
    installPause();

    const Outcome result = run({}, GetParam().output);

    EXPECT_EQ(result.ending, "exit 1");
    EXPECT_EQ(result.err, outputFailedMessage);
    EXPECT_EQ(pauseLog(), onePauseCall) << "pause is still handed over";
}

INSTANTIATE_TEST_SUITE_P(ReturnCopyTest, OutputFailure,
                         ::testing::Values(OutputFailureCase{"DiskFull", Output::Full},
                                           OutputFailureCase{"Closed", Output::Closed}),
                         caseName<OutputFailureCase>);

} // namespace
