// Windows side of the test host: CreateProcessW with an explicit environment
// block and the child's standard handles given through STARTF_USESTDHANDLES.
// A handle reaches the child only if it was created inheritable and the
// child is created with handle inheritance on.

#include "host.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;

// Reports the error of the call that just failed: GetLastError() is read
// first, before building the message can change it.
[[noreturn]] void fail(const char* what, const fs::path& subject = {})
{
    const DWORD error = GetLastError();
    std::string message = what;
    if (!subject.empty()) {
        message += " " + subject.string();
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

std::wstring widen(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Opens a file whose handle the child inherits.
HANDLE openInheritable(const fs::path& path, DWORD access, DWORD creation)
{
    SECURITY_ATTRIBUTES inheritable{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot open", path);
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

// "NAME=value\0NAME=value\0\0", sorted by name as Windows expects.
std::wstring environmentBlock(const std::vector<std::string>& environment)
{
    const std::set<std::string> sorted(environment.begin(), environment.end());
    std::wstring block;
    for (const std::string& entry : sorted) {
        block += widen(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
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

std::string run(const Child& child)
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

    std::wstring commandLine = quoted(child.program.wstring());
    for (const std::string& arg : child.args) {
        commandLine += L' ';
        commandLine += quoted(widen(arg));
    }
    std::wstring environment = environmentBlock(child.environment);

    // The child shares the test's console, if there is one. Given a console of
    // its own (CREATE_NO_WINDOW), a child started without a standard output
    // was seen writing to that console instead under Wine.
    PROCESS_INFORMATION process{};
    if (CreateProcessW(child.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                       &process) == 0) {
        fail("cannot start", child.program);
    }
    const Handle processHandle(process.hProcess);
    const Handle threadHandle(process.hThread);

    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
        fail("WaitForSingleObject");
    }
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status) == 0) {
        fail("GetExitCodeProcess");
    }
    return "exit " + std::to_string(status);
}

fs::path executableDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            fail("GetModuleFileNameW");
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

std::vector<std::string> interpreterEnvironment(const fs::path& standIn)
{
    std::vector<std::string> environment{"COMSPEC=" + standIn.string()};
    // Windows itself needs SystemRoot in every process's environment.
    if (const char* systemRoot = std::getenv("SystemRoot")) {
        environment.push_back(std::string("SystemRoot=") + systemRoot);
    }
    return environment;
}

std::string expectedPauseArguments()
{
    return " [/c] [pause]";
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
