// Behaviour of returnCopyTest as its users meet it: each test starts the
// built program as a child process with the arguments, environment, standard
// input, standard output and standard error of the test's choosing, and
// checks what it wrote and how it ended.
//
// The program hands "pause" to the host's command interpreter. The child's
// environment decides what that reaches: the pause stand-in built with the
// tests, or nothing at all. The stand-in logs how it was called, writes a
// marker to the standard output it shares with the program, and echoes what
// it finds on standard input. The same cases run on every host; host.hpp
// holds the few facts in which hosts differ, such as the line end.

#include "host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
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

// The stand-in's log after the program handed it "pause" once.
const std::string onePauseCall = "called" + host::expectedPauseArguments() + "\n";

using host::Output;

struct Outcome {
    std::string ending; // "exit N" or "signal N"
    std::string out;    // empty unless standard output was a file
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

// A new, empty folder under the temporary folder.
fs::path makeTemporaryDirectory()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = fs::temp_directory_path() / ("returnCopyTest." + std::to_string(random()));
        if (fs::create_directory(dir)) {
            return dir;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// Names each case of a table after its name field.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& testInfo)
{
    return testInfo.param.name;
}

class ReturnCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTemporaryDirectory();
        // Until a test installs the stand-in, "pause" reaches nothing.
        pause = dir / "nothing" / fs::path(PAUSE_STAND_IN).filename();
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Lets the program's "pause" reach the stand-in, which then ends as
    // `ending` says: "exit N", or "kill" to end abruptly.
    void installPause(const std::string& ending = "exit 0")
    {
        pause = (host::executableDirectory() / PAUSE_STAND_IN).make_preferred();
        pauseEnding = ending;
    }

    [[nodiscard]] std::string pauseLog() const
    {
        return readFile(dir / "pause.log");
    }

    [[nodiscard]] Outcome run(const std::vector<std::string>& args = {},
                              Output output = Output::File, const std::string& input = "") const
    {
        host::Child child;
        child.program = host::executableDirectory() / RETURNCOPYTEST_PROGRAM;
        child.args = args;
        child.environment = host::interpreterEnvironment(pause);
        child.environment.push_back("PAUSE_STAND_IN_LOG=" + (dir / "pause.log").string());
        child.environment.push_back("PAUSE_STAND_IN_ENDING=" + pauseEnding);
        child.inputFile = dir / "stdin";
        child.output = output;
        child.outputFile = dir / "stdout";
        child.errorFile = dir / "stderr";
        writeFile(child.inputFile, input);

        Outcome result;
        result.ending = host::run(child);
        if (output == Output::File) {
            result.out = readFile(child.outputFile);
        }
        result.err = readFile(child.errorFile);
        return result;
    }

private:
    fs::path dir;
    fs::path pause;
    std::string pauseEnding = "exit 0";
};

TEST_F(ReturnCopyTest, WritesTheFourLinesThenHandsPauseOverOnceAndExitsWithZero)
{
    installPause();

    const Outcome result = run();

    EXPECT_EQ(result.ending, "exit 0");
    // Standard output is a file that the program and pause share: the marker
    // can only follow the four lines if each was flushed before pause ran.
    EXPECT_EQ(result.out, fourLines + pauseMarker);
    EXPECT_EQ(result.err, "");
    // Called once, with exactly the command the program handed over.
    EXPECT_EQ(pauseLog(), onePauseCall);
}

TEST_F(ReturnCopyTest, LeavesStandardInputUnreadForTheInterpreter)
{
    installPause();

    const Outcome result = run({}, Output::File, "press any key\nor two\n");

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out,
              fourLines + pauseMarker + onHost("stdin: press any key\nstdin: or two\n"));
}

// --- Arguments are ignored --------------------------------------------------

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> args;
};

class ArgumentsAreIgnored : public ReturnCopyTest,
                            public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(ArgumentsAreIgnored, SameOutputAndStatus)
{
    installPause();

    const Outcome result = run(GetParam().args);

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out, fourLines + pauseMarker);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(pauseLog(), onePauseCall);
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

class PauseOutcomeIsIgnored : public ReturnCopyTest,
                              public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseOutcomeIsIgnored, StillFourLinesAndStatusZero)
{
    const std::optional<std::string>& ending = GetParam().ending;
    if (ending) {
        installPause(*ending);
    }

    const Outcome result = run();

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out, ending ? fourLines + pauseMarker : fourLines);
    EXPECT_EQ(pauseLog(), ending ? onePauseCall : "");
}

INSTANTIATE_TEST_SUITE_P(ReturnCopyTest, PauseOutcomeIsIgnored,
                         ::testing::Values(PauseCase{"NotFound", std::nullopt},
                                           PauseCase{"ExitsWithOne", "exit 1"},
                                           PauseCase{"ExitsWith127", "exit 127"},
                                           PauseCase{"Killed", "kill"}),
                         caseName<PauseCase>);

// --- A failure to write is reported, not hidden -----------------------------

struct OutputFailureCase {
    const char* name;
    Output output;
};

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
