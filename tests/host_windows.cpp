// Windows side of the test host: CreateProcessW with an explicit, wide
// environment block, the child's standard handles given through
// STARTF_USESTDHANDLES, and a job object that ends whatever the child started
// along with it.

#include "host.hpp"
#include "windows_text.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;
using windows_text::utf8;
using windows_text::widen;

// Reports `error`, the code of a call that failed. Callers read it with
// GetLastError() before anything else can change it, cleaning up included.
[[noreturn]] void fail(const char* what, DWORD error, const fs::path& subject = {})
{
    std::string message = what;
    if (!subject.empty()) {
        // In UTF-8: a name outside the code page must not make the message fail.
        message += " " + utf8(subject.native());
    }
    throw std::runtime_error(message + ": Windows error " + std::to_string(error));
}

// Owns a handle, so that every exit path closes it.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE value) : handle(value) {}
    ~Handle()
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&&) = delete;
    Handle& operator=(Handle&&) = delete;

    [[nodiscard]] HANDLE get() const
    {
        return handle;
    }

private:
    HANDLE handle = nullptr;
};

// Opens a file whose handle the child inherits.
HANDLE openInheritable(const fs::path& path, DWORD access, DWORD creation)
{
    SECURITY_ATTRIBUTES inheritable{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot open", GetLastError(), path);
    }
    return file;
}

// Quotes one argument so that the child's C runtime splits it back out
// unchanged: backslashes count only in front of a double quote.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            result.append((backslashes * 2) + 1, L'\\');
        }
        else {
            result.append(backslashes, L'\\');
        }
        backslashes = 0;
        result.push_back(c);
    }
    result.append(backslashes * 2, L'\\');
    result.push_back(L'"');
    return result;
}

// "NAME=value\0NAME=value\0\0", sorted by name as Windows expects: by the
// names alone, ignoring case, compared ordinally.
std::wstring environmentBlock(const std::vector<Variable>& environment)
{
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    entries.reserve(environment.size());
    for (const Variable& variable : environment) {
        entries.emplace_back(widen(variable.name), widen(variable.value));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return CompareStringOrdinal(left.first.c_str(), static_cast<int>(left.first.size()),
                                    right.first.c_str(), static_cast<int>(right.first.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name;
        block += L'=';
        block += value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// A job that holds the child and everything it starts. Closing it ends them
// all (kill-on-close), so no process outlives the run.
HANDLE createJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        fail("CreateJobObjectW", GetLastError());
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                static_cast<DWORD>(sizeof(limits))) == 0) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        fail("SetInformationJobObject", error);
    }
    return job;
}

// Ends every process left in the job and waits until they are gone, so that
// their files can be removed.
void endJob(HANDLE job)
{
    TerminateJobObject(job, 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                      static_cast<DWORD>(sizeof(accounting)), nullptr) == 0 ||
            accounting.ActiveProcesses == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// "exit N"; Windows's own status codes, such as 0xC0000005 for an access
// violation, read best in hexadecimal.
std::string exitStatus(DWORD status)
{
    if (status < 0xC0000000U) {
        return "exit " + std::to_string(status);
    }
    std::ostringstream hex;
    hex << "exit 0x" << std::hex << std::uppercase << status;
    return hex.str();
}

bool underWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The child's standard output: a file, the full device, or no handle at all.
HANDLE openOutput(const Child& child)
{
    switch (child.output) {
    case Output::File:
        return openInheritable(child.outputFile, GENERIC_WRITE, CREATE_ALWAYS);
    case Output::Full:
        if (const std::optional<fs::path> device = fullDevice()) {
            return openInheritable(*device, GENERIC_WRITE, OPEN_EXISTING);
        }
        throw std::runtime_error("this host has no full device");
    case Output::Closed:
        break;
    }
    return nullptr;
}

} // namespace

Ending run(const Child& child)
{
    const Handle input(openInheritable(child.inputFile, GENERIC_READ, OPEN_EXISTING));
    const Handle output(openOutput(child));
    const Handle error(openInheritable(child.errorFile, GENERIC_WRITE, CREATE_ALWAYS));

    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof(startup));
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();

    std::wstring commandLine = quoted(child.program.native());
    for (const std::string& arg : child.args) {
        commandLine += L' ';
        commandLine += quoted(widen(arg));
    }
    std::wstring environment = environmentBlock(child.environment);
    const Handle job(createJob());

    // The child shares the test's console, if there is one. Given a console of
    // its own (CREATE_NO_WINDOW), a child started without a standard output
    // was seen writing to that console instead under Wine. It starts
    // suspended, and runs only once it is in the job.
    PROCESS_INFORMATION process{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    // Wine once failed to start the child with ERROR_INTERNAL_ERROR (one run
    // in some fifty), before it ran at all; that alone is tried again.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(child.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                           environment.data(), nullptr, &startup, &process) != 0) {
            break;
        }
        const DWORD startError = GetLastError();
        if (startError != ERROR_INTERNAL_ERROR || attempt == 3) {
            fail("cannot start", startError, child.program);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Handle processHandle(process.hProcess);
    const Handle threadHandle(process.hThread);
    if (AssignProcessToJobObject(job.get(), process.hProcess) == 0) {
        const DWORD assignError = GetLastError();
        TerminateProcess(process.hProcess, 1);
        fail("AssignProcessToJobObject", assignError);
    }
    ResumeThread(process.hThread);

    const auto deadline = static_cast<DWORD>(child.deadline.count());
    const DWORD waited = WaitForSingleObject(process.hProcess, deadline);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) {
        fail("WaitForSingleObject", GetLastError());
    }
    endJob(job.get());
    Ending result;
    if (waited == WAIT_TIMEOUT) {
        result.status = "timeout";
    }
    else {
        DWORD status = 0;
        if (GetExitCodeProcess(process.hProcess, &status) == 0) {
            fail("GetExitCodeProcess", GetLastError());
        }
        result.status = exitStatus(status);
    }
    LARGE_INTEGER offset{};
    if (SetFilePointerEx(input.get(), LARGE_INTEGER{}, &offset, FILE_CURRENT) == 0) {
        fail("SetFilePointerEx", GetLastError());
    }
    result.inputRead = static_cast<std::uintmax_t>(offset.QuadPart);
    return result;
}

fs::path executableDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            fail("GetModuleFileNameW", GetLastError());
        }
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

std::string lineEnd()
{
    return "\r\n";
}

namespace {

// Windows itself needs SystemRoot in every process's environment.
std::vector<Variable> withSystemRoot(std::vector<Variable> environment)
{
    if (const std::optional<std::wstring> systemRoot = windows_text::variable(L"SystemRoot")) {
        environment.push_back({"SystemRoot", utf8(*systemRoot)});
    }
    return environment;
}

// Whether `text` survives the ANSI code page unchanged, as the C runtime's
// narrow copy of the environment, from which system() reads COMSPEC, needs.
bool survivesCodePage(const std::wstring& text)
{
    if (text.empty() || GetACP() == CP_UTF8) {
        return true;
    }
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr, &lost);
    return size > 0 && lost == FALSE;
}

// `path` as the code page can spell it: itself, or else its short (8.3) form
// where the volume gives it one, which is ASCII. No value where neither works.
std::optional<std::wstring> spelledInCodePage(const fs::path& path)
{
    if (survivesCodePage(path.native())) {
        return path.native();
    }
    std::wstring shortPath(GetShortPathNameW(path.c_str(), nullptr, 0), L'\0');
    if (shortPath.empty()) {
        return std::nullopt; // no such file, or no short names on its volume
    }
    shortPath.resize(
        GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size())));
    if (shortPath.empty() || !survivesCodePage(shortPath)) {
        return std::nullopt;
    }
    return shortPath;
}

} // namespace

std::vector<Variable> interpreterEnvironment(const fs::path& testsFolder, const fs::path& standIn)
{
    const fs::path path = testsFolder / standIn;
    return withSystemRoot({{"COMSPEC", utf8(spelledInCodePage(path).value_or(path.native()))}});
}

std::optional<std::string> interpreterUnreachable(const fs::path& testsFolder,
                                                  const fs::path& standIn)
{
    const fs::path path = testsFolder / standIn;
    if (spelledInCodePage(path)) {
        return std::nullopt;
    }
    return "the program's C runtime reads COMSPEC through the ANSI code page (GetACP() = " +
           std::to_string(GetACP()) + "), which cannot spell " + utf8(path.native()) +
           ", and its volume gives it no short (8.3) name that can";
}

std::vector<Variable> ownInterpreterEnvironment()
{
    std::wstring system(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (length == 0 || length >= system.size()) {
        fail("GetSystemDirectoryW", GetLastError());
    }
    system.resize(length);
    return withSystemRoot({{"COMSPEC", utf8(system + L"\\cmd.exe")}});
}

std::vector<Variable> loaderEnvironment()
{
    // Windows finds DLLs beside the program and in the system folders, which
    // need no variable of their own.
    return {};
}

std::vector<std::string> pauseArguments()
{
    return {"/c pause"};
}

std::optional<fs::path> fullDevice()
{
    // Wine maps the Unix root to drive Z:, and with it Linux's /dev/full.
    // Native Windows has no such device.
    fs::path device = "Z:\\dev\\full";
    if (!underWine()) {
        return std::nullopt;
    }
    // A device has no file attributes to look at; opening it tells.
    const Handle opened(CreateFileW(device.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (opened.get() == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return device;
}

std::size_t longestArgument()
{
    // A whole command line holds at most 32767 characters.
    constexpr std::size_t length = 30000;
    return length;
}

} // namespace host
