// POSIX side of the test host: posix_spawn with file actions that give the
// child exactly the standard streams, arguments and environment a test chose.

#include "host.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;

// Turns a failed set-up call into an exception that fails the test.
void check(int error, const char* what)
{
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), what);
    }
}

// Owns a posix_spawn_file_actions_t, so that every exit path destroys it.
class FileActions {
public:
    FileActions()
    {
        check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    }
    ~FileActions()
    {
        posix_spawn_file_actions_destroy(&actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    FileActions(FileActions&&) = delete;
    FileActions& operator=(FileActions&&) = delete;

    void open(int descriptor, const fs::path& path, int flags)
    {
        check(posix_spawn_file_actions_addopen(&actions, descriptor, path.c_str(), flags,
                                               S_IRUSR | S_IWUSR),
              "posix_spawn_file_actions_addopen");
    }
    void close(int descriptor)
    {
        check(posix_spawn_file_actions_addclose(&actions, descriptor),
              "posix_spawn_file_actions_addclose");
    }
    [[nodiscard]] const posix_spawn_file_actions_t* get() const
    {
        return &actions;
    }

private:
    posix_spawn_file_actions_t actions{};
};

// A null-terminated array of pointers into `strings`, as exec wants it.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string run(const Child& child)
{
    constexpr int writeFlags = O_WRONLY | O_CREAT | O_TRUNC;
    FileActions actions;
    actions.open(STDIN_FILENO, child.inputFile, O_RDONLY);
    switch (child.output) {
    case Output::File:
        actions.open(STDOUT_FILENO, child.outputFile, writeFlags);
        break;
    case Output::Full:
        if (const std::optional<fs::path> device = fullDevice()) {
            actions.open(STDOUT_FILENO, *device, O_WRONLY);
            break;
        }
        throw std::runtime_error("this host has no full device");
    case Output::Closed:
        actions.close(STDOUT_FILENO);
        break;
    }
    actions.open(STDERR_FILENO, child.errorFile, writeFlags);

    std::vector<std::string> argStrings{child.program.string()};
    argStrings.insert(argStrings.end(), child.args.begin(), child.args.end());
    std::vector<std::string> envStrings = child.environment;
    const std::vector<char*> argv = pointersTo(argStrings);
    const std::vector<char*> envp = pointersTo(envStrings);

    pid_t pid = 0;
    check(
        posix_spawn(&pid, child.program.c_str(), actions.get(), nullptr, argv.data(), envp.data()),
        ("cannot start " + child.program.string()).c_str());

    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    throw std::runtime_error("waitpid: neither an exit nor a signal, status " +
                             std::to_string(status));
}

fs::path executableDirectory()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        throw std::runtime_error("_NSGetExecutablePath failed");
    }
    return fs::canonical(path.c_str()).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::string lineEnd()
{
    return "\n";
}

std::vector<std::string> interpreterEnvironment(const fs::path& standIn)
{
    return {"PATH=" + standIn.parent_path().string()};
}

std::string expectedPauseArguments()
{
    return "";
}

std::optional<fs::path> fullDevice()
{
    fs::path device = "/dev/full";
    if (fs::exists(device)) {
        return device;
    }
    return std::nullopt;
}

std::size_t longestArgument()
{
    // Linux limits one argument to 32 pages (128 KiB); stay below that.
    constexpr std::size_t length = 100000;
    return length;
}

} // namespace host
