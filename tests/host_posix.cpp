// POSIX side of the test host: posix_spawn with file actions that give the
// child exactly the standard streams, arguments and environment a test chose,
// in a process group of its own so that everything it starts can be ended
// with it. The child runs in the test process's own working directory.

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
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;

// Turns a failed call's error number into an exception that fails the test.
void check(int error, const std::string& what)
{
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), what);
    }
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

// Collects the child, waiting no longer than `wait` says, and tells how it
// ended; no value while it is still running.
std::optional<std::string> collect(pid_t pid, int wait)
{
    int status = 0;
    pid_t collected = 0;
    while ((collected = waitpid(pid, &status, wait)) == -1) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    if (collected == 0) {
        return std::nullopt;
    }
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    return "signal " + std::to_string(WTERMSIG(status));
}

// This process's open descriptors beyond the standard three, as the system
// lists them. Reading the listing takes a descriptor of its own, which is
// closed again by the time each one listed is looked at, and so left out.
// Only hosts without a way to close them all at once call it.
[[maybe_unused]] std::vector<int> openDescriptors()
{
    const fs::path listing = fs::exists("/proc/self/fd") ? "/proc/self/fd" : "/dev/fd";
    std::vector<int> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(listing)) {
        listed.push_back(std::stoi(entry.path().filename().string()));
    }
    std::vector<int> open;
    for (const int descriptor : listed) {
        struct stat status {};
        if (descriptor > STDERR_FILENO && fstat(descriptor, &status) == 0) {
            open.push_back(descriptor);
        }
    }
    return open;
}

} // namespace

Ending run(const Child& child)
{
    // Standard input is opened here, for this process alone, and shared with
    // the child, so that its offset afterwards tells how much of it the
    // child's side read.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open() has no other form
    const int inputDescriptor = ::open(child.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputDescriptor == -1) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open " + child.inputFile.string());
    }
    const std::unique_ptr<const int, void (*)(const int*)> input(
        &inputDescriptor, [](const int* descriptor) { ::close(*descriptor); });

    posix_spawn_file_actions_t actionsStore{};
    check(posix_spawn_file_actions_init(&actionsStore), "posix_spawn_file_actions_init");
    const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actions(
        &actionsStore, posix_spawn_file_actions_destroy);
    // Opens `path` in the child as `descriptor`.
    const auto openAs = [&actions](int descriptor, const fs::path& path, int flags) {
        check(posix_spawn_file_actions_addopen(actions.get(), descriptor, path.c_str(), flags,
                                               S_IRUSR | S_IWUSR),
              "posix_spawn_file_actions_addopen");
    };
    constexpr int writeFlags = O_WRONLY | O_CREAT | O_TRUNC;
    check(posix_spawn_file_actions_adddup2(actions.get(), inputDescriptor, STDIN_FILENO),
          "posix_spawn_file_actions_adddup2");
    switch (child.output) {
    case Output::File:
        openAs(STDOUT_FILENO, child.outputFile, writeFlags);
        break;
    case Output::Full: {
        const std::optional<fs::path> device = fullDevice();
        if (!device) {
            throw std::runtime_error("this host has no full device");
        }
        openAs(STDOUT_FILENO, *device, O_WRONLY);
        break;
    }
    case Output::Closed:
        check(posix_spawn_file_actions_addclose(actions.get(), STDOUT_FILENO),
              "posix_spawn_file_actions_addclose");
        break;
    }
    openAs(STDERR_FILENO, child.errorFile, writeFlags);

    // No descriptor of the test process beyond the three reaches the child:
    // glibc closes the rest with a file action, macOS with a spawn flag, and
    // elsewhere (or with RETURNCOPYTEST_TESTS_CLOSE_EACH) each open one gets a
    // close action of its own. Those come after the dup2 above, which needs
    // the input's descriptor still open.
#if !defined(RETURNCOPYTEST_TESTS_CLOSE_EACH) && defined(__GLIBC__) &&                             \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");
    constexpr int closeTheRest = 0;
#elif !defined(RETURNCOPYTEST_TESTS_CLOSE_EACH) && defined(__APPLE__)
    constexpr int closeTheRest = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    for (const int descriptor : openDescriptors()) {
        check(posix_spawn_file_actions_addclose(actions.get(), descriptor),
              "posix_spawn_file_actions_addclose");
    }
    constexpr int closeTheRest = 0;
#endif
    posix_spawnattr_t attributesStore{};
    check(posix_spawnattr_init(&attributesStore), "posix_spawnattr_init");
    const std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributes(
        &attributesStore, posix_spawnattr_destroy);
    // The child leads a process group of its own.
    check(posix_spawnattr_setflags(attributes.get(),
                                   static_cast<short>(POSIX_SPAWN_SETPGROUP | closeTheRest)),
          "posix_spawnattr_setflags");
    check(posix_spawnattr_setpgroup(attributes.get(), 0), "posix_spawnattr_setpgroup");

    std::vector<std::string> argStrings{child.program.string()};
    argStrings.insert(argStrings.end(), child.args.begin(), child.args.end());
    std::vector<std::string> envStrings;
    envStrings.reserve(child.environment.size());
    for (const Variable& variable : child.environment) {
        envStrings.push_back(variable.name + "=" + variable.value);
    }
    const std::vector<char*> argv = pointersTo(argStrings);
    const std::vector<char*> envp = pointersTo(envStrings);

    pid_t pid = 0;
    check(posix_spawn(&pid, child.program.c_str(), actions.get(), attributes.get(), argv.data(),
                      envp.data()),
          "cannot start " + child.program.string());

    // The child's process group holds whatever it started (the shell, and
    // the shell's pause); none of it may outlive the run. The group is ended
    // once the child has ended or its deadline has passed, or if waiting for
    // it fails; then the child is collected.
    std::optional<std::string> ending;
    const auto endGroup = [&ending](const pid_t* leader) {
        kill(-*leader, SIGKILL);
        if (!ending) {
            waitpid(*leader, nullptr, 0);
        }
    };
    {
        const std::unique_ptr<const pid_t, decltype(endGroup)&> group(&pid, endGroup);
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + child.deadline;
        while (!(ending = collect(pid, WNOHANG)) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Ending result;
    result.status = ending ? *ending : "timeout";
    const off_t offset = lseek(inputDescriptor, 0, SEEK_CUR);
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

std::vector<Variable> interpreterEnvironment(const fs::path& /*testsFolder*/,
                                             const fs::path& standIn)
{
    return {{"PATH", standIn.parent_path().string()}};
}

std::optional<std::string> interpreterUnreachable(const fs::path& /*testsFolder*/,
                                                  const fs::path& /*standIn*/)
{
    return std::nullopt;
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

std::vector<std::string> pauseArguments()
{
    return {};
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
