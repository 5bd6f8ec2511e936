// Behaviour of returnCopyTest as its users meet it: each test starts the
// built program as a child process with a PATH, standard input, standard
// output and standard error of the test's choosing, and checks what it wrote
// and how it ended.
//
// The program hands "pause" to the command interpreter (/bin/sh here), which
// looks it up on PATH. The child's PATH is one empty folder of the test's own,
// so a test decides whether there is a pause at all and what it does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string fourLines = "One arg constructor: 11\n"
                              "1: CopyTest object with data member i = 11\n"
                              "2: CopyTest object with data member i = 99\n"
                              "3: CopyTest object with data member i = 11\n";

const std::string outputFailedMessage = "returnCopyTest: writing to standard output failed\n";

// What the stand-in pause writes first, when it was given no arguments.
const std::string pauseMarker = "[pause stand-in ran with 0 argument(s)]\n";

enum class Output { File, DevFull, Closed };

struct Outcome {
    std::string ending; // "exit N" or "signal N"
    std::string out;    // empty unless standard output was a file
    std::string err;
};

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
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
        std::string name = (fs::temp_directory_path() / "returnCopyTest.XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr) << "mkdtemp: errno " << errno;
        dir = name;
        fs::create_directory(dir / "bin");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Puts an executable pause on the child's PATH. Each call adds a line to
    // pause.log; it writes pauseMarker and then every line it finds on its
    // standard input to its standard output (which it shares with the
    // program), and then runs `ending`. Its own write errors are kept off
    // standard error, which belongs to the program under test.
    void installPause(const std::string& ending = "exit 0") const
    {
        const fs::path pause = dir / "bin" / "pause";
        writeFile(pause, "#!/bin/sh\n"
                         "echo called >>\"${0%/*}/../pause.log\"\n"
                         "{\n"
                         "  printf '[pause stand-in ran with %s argument(s)]\\n' \"$#\"\n"
                         "  while IFS= read -r line; do printf 'stdin: %s\\n' \"$line\"; done\n"
                         "} 2>/dev/null\n" +
                             ending + "\n");
        fs::permissions(pause, fs::perms::owner_all);
    }

    [[nodiscard]] long pauseCalls() const
    {
        const std::string log = readFile(dir / "pause.log");
        return std::count(log.begin(), log.end(), '\n');
    }

    [[nodiscard]] Outcome run(const std::vector<std::string>& args = {},
                              Output output = Output::File, const std::string& input = "") const
    {
        const std::string program = RETURNCOPYTEST_PROGRAM;
        const std::string inPath = (dir / "stdin").string();
        const std::string outPath = (dir / "stdout").string();
        const std::string errPath = (dir / "stderr").string();
        writeFile(inPath, input);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
        switch (output) {
        case Output::File:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
            break;
        case Output::DevFull:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
            break;
        case Output::Closed:
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
            break;
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);

        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(argStrings.size() + 1);
        for (std::string& arg : argStrings) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::string path = "PATH=" + (dir / "bin").string();
        std::array<char*, 2> envp{path.data(), nullptr};

        Outcome result;
        pid_t pid = 0;
        const int spawnError =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawnError != 0) {
            ADD_FAILURE() << "cannot start " << program << ": error " << spawnError;
            return result;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        result.ending = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                          : "signal " + std::to_string(WTERMSIG(status));
        if (output == Output::File) {
            result.out = readFile(outPath);
        }
        result.err = readFile(errPath);
        return result;
    }

private:
    fs::path dir;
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
    EXPECT_EQ(pauseCalls(), 1);
}

TEST_F(ReturnCopyTest, LeavesStandardInputUnreadForTheInterpreter)
{
    installPause();

    const Outcome result = run({}, Output::File, "press any key\nor two\n");

    EXPECT_EQ(result.ending, "exit 0");
    EXPECT_EQ(result.out, fourLines + pauseMarker + "stdin: press any key\nstdin: or two\n");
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
    EXPECT_EQ(pauseCalls(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ReturnCopyTest, ArgumentsAreIgnored,
    ::testing::Values(ArgumentsCase{"OneWord", {"anything"}},
                      ArgumentsCase{"OptionLike", {"--help", "-v", "/?", "--"}},
                      ArgumentsCase{"Numbers", {"42", "-1", "99"}}, ArgumentsCase{"Empty", {""}},
                      ArgumentsCase{"ShellLike",
                                    {"two words", "*", "$(echo x)", "; echo y", "pause"}},
                      ArgumentsCase{"Many", std::vector<std::string>(500, "x")},
                      ArgumentsCase{"Long", {std::string(100000, 'a')}}),
    caseName<ArgumentsCase>);

// --- Whatever pause does, the run ends normally -----------------------------

struct PauseCase {
    const char* name;
    std::optional<std::string> ending; // no value: no pause on PATH at all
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
}

INSTANTIATE_TEST_SUITE_P(ReturnCopyTest, PauseOutcomeIsIgnored,
                         ::testing::Values(PauseCase{"NotOnPath", std::nullopt},
                                           PauseCase{"ExitsWithOne", "exit 1"},
                                           PauseCase{"ExitsWith127", "exit 127"},
                                           PauseCase{"KilledBySignal", "kill -KILL $$"}),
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
    installPause();

    const Outcome result = run({}, GetParam().output);

    EXPECT_EQ(result.ending, "exit 1");
    EXPECT_EQ(result.err, outputFailedMessage);
    EXPECT_EQ(pauseCalls(), 1) << "pause is still handed over";
}

INSTANTIATE_TEST_SUITE_P(ReturnCopyTest, OutputFailure,
                         ::testing::Values(OutputFailureCase{"DiskFull", Output::DevFull},
                                           OutputFailureCase{"Closed", Output::Closed}),
                         caseName<OutputFailureCase>);

} // namespace
