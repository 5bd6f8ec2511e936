// Text on Windows, shared by the test host and the pause stand-in: names and
// values stay wide from end to end, and become UTF-8 only where they leave as
// bytes (a message, the stand-in's log), so that no code page comes between
// a folder's name and what is done with it.

#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

namespace windows_text {

inline std::string utf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
    return result;
}

inline std::wstring widen(const std::string& utf8Text)
{
    if (utf8Text.empty()) {
        return {};
    }
    const int length = static_cast<int>(utf8Text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), length, wide.data(), size);
    return wide;
}

// A variable of this process's environment, read wide.
inline std::optional<std::wstring> variable(const std::wstring& name)
{
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
    return value;
}

} // namespace windows_text
