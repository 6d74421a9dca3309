/*
 * Writes new content to a uniquely named neighbour of the target and renames it into place; being
 * in the same folder keeps the rename within one directory. The writer and the name test share one
 * prefix function, so they must change together. The writer does not follow symbolic links: the
 * rename would replace the link itself, so a caller who wants the linked file resolves the path
 * with write_target first.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace kx {
namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)); }

}  // namespace

namespace {

std::string temporary_prefix(std::string_view target_name) { return "." + std::string(target_name) + ".tmp-"; }
// mkostemp requires the name to end in exactly these six characters and overwrites them.
constexpr std::string_view kTemporaryUnique = "XXXXXX";

}  // namespace

bool is_atomic_write_temporary(std::string_view name, std::string_view target_name) {
    const std::string prefix = temporary_prefix(target_name);
    // For "a.json" the prefix ".a.json.tmp-" has 12 characters, so only names of 18 pass; the last
    // six are not looked at.
    return name.size() == prefix.size() + kTemporaryUnique.size() && name.starts_with(prefix);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode) {
    std::error_code ec;
    std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(ec.message());
    }
    std::string pattern =
        (folder / (temporary_prefix(path.filename().string()) + std::string(kTemporaryUnique))).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    // Takes the error by value because close and unlink may change errno.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(name.data());
        return std::unexpected(os_error(err));
    };
    // mkostemp creates the file for its owner only; fchmod sets the mode without the umask.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        // A write may take only part of the content, so the next one starts after the bytes done.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that after a crash the final name does not refer to unwritten
    // data.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(name.data());
        return std::unexpected(os_error(err));
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(name.data());
        return std::unexpected(os_error(err));
    }
    // Make the rename itself durable.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME")) return std::string(home);
    if (const char* profile = std::getenv("USERPROFILE")) return std::string(profile);
    return std::nullopt;
}

fs::path write_target(const fs::path& path) {
  constexpr int kMaxLinkHops = 40;
  fs::path target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) break;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    // A link /a/l to "b/c" leads to /a/b/c. A path that is no link, or does not exist, comes back
    // unchanged.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

}  // namespace kx
