// POSIX side of the test host: posix_spawn with file actions that give the
// child exactly the standard streams, arguments, environment and working
// directory a test chose, in a process group of its own so that everything it
// starts can be ended with it.

#include "host.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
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
    void duplicate(int from, int to)
    {
        check(posix_spawn_file_actions_adddup2(&actions, from, to),
              "posix_spawn_file_actions_adddup2");
    }
    void changeDirectory(const fs::path& path)
    {
        check(posix_spawn_file_actions_addchdir_np(&actions, path.c_str()),
              "posix_spawn_file_actions_addchdir_np");
    }
    // Closes every descriptor above standard error that the test process
    // holds without close-on-exec, so that none of them reaches the child.
    void closeTheRest()
    {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1),
              "posix_spawn_file_actions_addclosefrom_np");
#elif defined(__APPLE__)
        // macOS does it with a spawn flag instead (POSIX_SPAWN_CLOEXEC_DEFAULT).
#else
        // Elsewhere, one close action for each descriptor open here now.
        const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
        for (int descriptor = STDERR_FILENO + 1; descriptor < limit; ++descriptor) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl alone reads FD_CLOEXEC
            const int flags = fcntl(descriptor, F_GETFD);
            if (flags != -1 && (flags & FD_CLOEXEC) == 0) {
                close(descriptor);
            }
        }
#endif
    }
    [[nodiscard]] const posix_spawn_file_actions_t* get() const
    {
        return &actions;
    }

private:
    posix_spawn_file_actions_t actions{};
};

// Owns a posix_spawnattr_t: the child leads a process group of its own.
class Attributes {
public:
    Attributes()
    {
        check(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
#if defined(__APPLE__)
        // macOS closes every descriptor the file actions do not name.
        constexpr int closeTheRest = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
        constexpr int closeTheRest = 0; // FileActions::closeTheRest does it
#endif
        const auto flags = static_cast<short>(POSIX_SPAWN_SETPGROUP | closeTheRest);
        check(posix_spawnattr_setflags(&attributes, flags), "posix_spawnattr_setflags");
        check(posix_spawnattr_setpgroup(&attributes, 0), "posix_spawnattr_setpgroup");
    }
    ~Attributes()
    {
        posix_spawnattr_destroy(&attributes);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    Attributes(Attributes&&) = delete;
    Attributes& operator=(Attributes&&) = delete;

    [[nodiscard]] const posix_spawnattr_t* get() const
    {
        return &attributes;
    }

private:
    posix_spawnattr_t attributes{};
};

// Opens a file for the test process alone: close-on-exec.
int openHere(const fs::path& path, int flags)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open() has no other form
    return ::open(path.c_str(), flags | O_CLOEXEC);
}

// Owns a descriptor of the test process.
class Descriptor {
public:
    Descriptor(const fs::path& path, int flags) : descriptor(openHere(path, flags))
    {
        if (descriptor == -1) {
            throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        }
    }
    ~Descriptor()
    {
        ::close(descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    [[nodiscard]] int get() const
    {
        return descriptor;
    }

private:
    int descriptor;
};

// Waits for the child's end without collecting it, so that its process ID,
// and with it the ID of its process group, stays taken until the group has
// been ended. Returns false when the deadline passed first.
bool waitForEnd(pid_t pid, std::chrono::milliseconds deadline)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "waitid");
        }
        if (info.si_pid == pid) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Collects the ended child and tells how it ended.
std::string collect(pid_t pid)
{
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

Ending run(const Child& child)
{
    constexpr int writeFlags = O_WRONLY | O_CREAT | O_TRUNC;
    // Standard input is opened here and shared with the child, so that its
    // offset afterwards tells how much of it the child's side read.
    const Descriptor input(child.inputFile, O_RDONLY);
    FileActions actions;
    actions.duplicate(input.get(), STDIN_FILENO);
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
    actions.closeTheRest();
    actions.changeDirectory(child.workingDirectory);
    const Attributes attributes;

    std::vector<std::string> argStrings{child.program.string()};
    argStrings.insert(argStrings.end(), child.args.begin(), child.args.end());
    std::vector<std::string> envStrings;
    envStrings.reserve(child.environment.size());
    for (const Variable& variable : child.environment) {
        envStrings.push_back(variable.name + "=" + variable.value.string());
    }
    const std::vector<char*> argv = pointersTo(argStrings);
    const std::vector<char*> envp = pointersTo(envStrings);

    pid_t pid = 0;
    check(posix_spawn(&pid, child.program.c_str(), actions.get(), attributes.get(), argv.data(),
                      envp.data()),
          ("cannot start " + child.program.string()).c_str());

    const bool ended = waitForEnd(pid, child.deadline);
    // The child's process group holds whatever it started (the shell, and
    // the shell's pause); none of it may outlive the run.
    kill(-pid, SIGKILL);
    Ending result;
    result.status = collect(pid);
    if (!ended) {
        result.status = "timeout";
    }
    const off_t offset = lseek(input.get(), 0, SEEK_CUR);
    if (offset == -1) {
        throw std::system_error(errno, std::generic_category(), "lseek");
    }
    result.inputRead = static_cast<std::uintmax_t>(offset);
    return result;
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

std::vector<Variable> interpreterEnvironment(const fs::path& /*workingDirectory*/,
                                             const fs::path& standIn)
{
    return {{"PATH", standIn.parent_path()}};
}

std::vector<Variable> ownInterpreterEnvironment()
{
    const char* path = std::getenv("PATH");
    return {{"PATH", path != nullptr ? path : ""}};
}

std::vector<Variable> loaderEnvironment()
{
    std::vector<Variable> environment;
    for (const char* name :
         {"LD_LIBRARY_PATH", "DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back({name, value});
        }
    }
    return environment;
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
