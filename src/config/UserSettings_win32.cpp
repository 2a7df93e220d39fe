/*
 * Stores user settings as text values under
 * HKEY_CURRENT_USER\Software\<organization>\<application>, with the same layout QSettings uses for
 * its native registry format. Each key is split at its last slash into a registry subkey path and
 * a value name. Text passes between UTF-8 and the UTF-16 Windows calls through the two conversion
 * helpers. Reads accept string and DWORD values; writes always store strings and escape a leading
 * '@'. The file-oriented members return nothing or do nothing, since no file lies behind the
 * registry.
 */
#include "config/UserSettings.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

namespace config {

namespace {

// Empty input returns at once without calling the API. Otherwise the first call measures the
// length in wchar_t units and the second fills a buffer of exactly that size, so no terminator
// ends up inside the string.
std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Mirrors wide: one call measures the UTF-8 length in bytes and a second call fills a buffer of
// exactly that length.
std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// FormatMessageW allocates the text itself when given FORMAT_MESSAGE_ALLOCATE_BUFFER, hence the
// cast of the pointer's address; that buffer must be released with LocalFree.
std::string systemError(const std::string &what, LSTATUS status)
{
    wchar_t *text = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // When the system has no text for the status, the message falls back to "error " followed by
    // the number.
    std::string message = text ? narrow(text) : "error " + std::to_string(status);
    if (text)
        ::LocalFree(text);
    // System messages end in a line break, which is stripped so the result stays on one line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return what + ": " + message;
}

// QSettings keeps "Group/Key" as the value "Key" of the subkey "Group" under the application's key.
struct RegistryName
{
    std::wstring key;
    std::wstring value;
};

// Example: root "Software\Org\App" and key "net/serial/port" give the subkey
// "Software\Org\App\net\serial" and the value "port". A key without a slash names a value directly
// under the root.
RegistryName registryName(const std::string &root, std::string_view key)
{
    const std::size_t slash = key.rfind('/');
    std::wstring sub = wide(root);
    if (slash != std::string_view::npos) {
        std::string group(key.substr(0, slash));
        for (char &c : group)
            if (c == '/')
                c = '\\';
        sub += L'\\' + wide(group);
    }
    return {sub, wide(slash == std::string_view::npos ? key : key.substr(slash + 1))};
}

} // namespace

// m_location is built from m_organization and m_application, so those members must be declared
// before it for the initialiser list to see them set.
UserSettings::UserSettings(std::string organization, std::string application)
    : m_organization(std::move(organization)), m_application(std::move(application)),
      m_location("Software\\" + m_organization + '\\' + m_application)
{}

std::string UserSettings::filePath(std::string_view, std::string_view)
{
    return {};
}

// The registry neither blocks nor holds foreign files; a key that cannot be read reads as absent.
std::string UserSettings::readFailure()
{
    return {};
}

std::string UserSettings::foreignContent()
{
    return {};
}

void UserSettings::setStopCheck(bool (*)()) {}

std::vector<std::optional<std::string>> UserSettings::values(const std::vector<std::string> &keys)
{
    // The registry has no file to look at once: each key is its own query.
    std::vector<std::optional<std::string>> found;
    found.reserve(keys.size());
    for (const std::string &key : keys)
        found.push_back(value(key));
    return found;
}

std::optional<std::string> UserSettings::value(std::string_view key)
{
    const RegistryName name = registryName(m_location, key);
    DWORD type = 0;
    DWORD bytes = 0;
    // The first call passes no buffer and only learns the size in bytes. The type flags make
    // values of any other type fail, so they read as absent.
    if (::RegGetValueW(HKEY_CURRENT_USER, name.key.c_str(), name.value.c_str(),
                       RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // One extra wchar_t gives room for a terminator even when the stored string has none.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, name.key.c_str(), name.value.c_str(),
                       RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, text.data(),
                       &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // A DWORD is returned as decimal text; for example, 9600 becomes "9600".
    if (type == REG_DWORD) {
        DWORD number = 0;
        std::memcpy(&number, text.data(), sizeof number);
        return std::to_string(number);
    }
    // Cuts the text at its first null, dropping the terminator and the spare slot.
    text.resize(wcsnlen(text.c_str(), text.size()));
    std::string result = narrow(text);
    // QSettings' marks for texts that would look like its other forms.
    if (result == "@Invalid()")
        return std::nullopt;
    // Reverses the escaping done by edit: a stored "@@x" reads back as "@x".
    if (result.starts_with("@@"))
        result.erase(0, 1);
    return result;
}

bool UserSettings::edit(std::string_view key, const std::optional<std::string> &value,
                        std::string *error)
{
    const RegistryName name = registryName(m_location, key);
    LSTATUS status;
    if (value) {
        // A value that starts with '@' gets a second '@', so "@x" is stored as "@@x" and is not
        // taken for one of QSettings' marks.
        const std::wstring text = wide(value->starts_with('@') ? '@' + *value : *value);
        // The byte count includes the terminating null.
        status = ::RegSetKeyValueW(HKEY_CURRENT_USER, name.key.c_str(), name.value.c_str(), REG_SZ,
                                   text.c_str(),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
        status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, name.key.c_str(), name.value.c_str());
        // Deleting a value that does not exist counts as success, so removing an absent key twice
        // still returns true.
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    // The message, which names the full registry path of the key, is written only when the caller
    // passes an error pointer.
    if (status != ERROR_SUCCESS && error)
        *error = systemError("HKEY_CURRENT_USER\\" + m_location + '\\' + std::string(key), status);
    return status == ERROR_SUCCESS;
}

} // namespace config
