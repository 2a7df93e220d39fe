#include "transport/PendingReply.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace transport {

namespace {

namespace fs = std::filesystem;

// Fixed size, so that a record overwritten in place never keeps the tail of a longer one.
constexpr std::size_t kRecordSize = 96;
constexpr std::size_t kRequestBytesKept = 32;
constexpr const char *kMagic = "tmx27k-pending";

// A folder that is this user's alone, made if missing; empty when that cannot be had (a folder
// of another user, or a link, in a shared temporary folder).
std::string ownFolder(const fs::path &folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
#ifndef _WIN32
    struct stat st
    {
    };
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022) != 0)
        return {};
#else
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return {};
#endif
    return folder.string();
}

} // namespace

std::string pendingReplyPath(const std::string &device)
{
    if (device.empty())
        return {};
    fs::path folder;
    std::error_code ec;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = fs::path(runtime) / "tmx27k";
    } else {
        const fs::path temp = fs::temp_directory_path(ec);
        if (ec)
            return {};
#ifndef _WIN32
        folder = temp / ("tmx27k-" + std::to_string(::geteuid()));
#else
        folder = temp / "tmx27k";
#endif
    }
    // A local device by the file it is, so that a link and its target share one record.
    std::string key = device;
    if (device.find("://") == std::string::npos) {
        const fs::path real = fs::weakly_canonical(fs::path(device), ec);
        if (!ec)
            key = real.string();
    }
    std::string name;
    for (const char c : key)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    const std::string own = ownFolder(folder);
    return own.empty() ? std::string() : (fs::path(own) / (name + ".pending")).string();
}

PendingReplyFile::~PendingReplyFile()
{
    if (m_file)
        std::fclose(m_file);
}

bool PendingReplyFile::ensureOpen()
{
    if (m_file)
        return true;
    if (m_path.empty())
        return false;
    // "r+b" keeps what is there; "wb" makes the file when it is missing.
    m_file = std::fopen(m_path.c_str(), "r+b");
    if (!m_file)
        m_file = std::fopen(m_path.c_str(), "wb");
    return m_file != nullptr;
}

std::optional<PendingReply> PendingReplyFile::load() const
{
    if (m_path.empty())
        return std::nullopt;
    std::FILE *f = std::fopen(m_path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    char text[kRecordSize + 1] = {};
    const std::size_t n = std::fread(text, 1, kRecordSize, f);
    std::fclose(f);
    text[n] = '\0';
    char magic[20] = {};
    long long deadline = 0;
    char hex[2 * kRequestBytesKept + 1] = {};
    if (std::sscanf(text, "%19s %lld %64s", magic, &deadline, hex) < 2 ||
        std::strcmp(magic, kMagic) != 0 || deadline <= 0)
        return std::nullopt;
    PendingReply p;
    p.deadlineUs = deadline;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        p.request.push_back(static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return p;
}

void PendingReplyFile::store(const PendingReply &pending)
{
    if (!ensureOpen())
        return;
    char text[kRecordSize + 1];
    int n = std::snprintf(text, sizeof text, "%s %lld ", kMagic,
                          static_cast<long long>(pending.deadlineUs));
    for (std::size_t i = 0; i < pending.request.size() && i < kRequestBytesKept; ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02x",
                           pending.request[i]);
    std::memset(text + n, ' ', kRecordSize - 1 - static_cast<std::size_t>(n));
    text[kRecordSize - 1] = '\n';
    std::rewind(m_file);
    std::fwrite(text, 1, kRecordSize, m_file);
    std::fflush(m_file);
}

void PendingReplyFile::clear()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_path.empty())
        std::remove(m_path.c_str());
}

} // namespace transport
