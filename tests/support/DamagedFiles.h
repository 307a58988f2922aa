#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The ways a kept file turns up damaged on a user's disk, each made from the good bytes of a
// file its reader knows, and what is left of it afterwards. Header only and standard C++ and
// POSIX only, so the helper's tests use it too.
namespace damaged_files {

enum class Kind { cutShort, invalidUtf8, notJson, empty, overLimit, newerVersion, fifo, folder, noAccess };

struct Damage {
    Kind kind;
    const char* name;
};

inline const std::vector<Damage>& all() {
    static const std::vector<Damage> kinds{
        {Kind::cutShort, "its last 3 bytes cut"},
        {Kind::invalidUtf8, "the bytes FF FE in a string"},
        {Kind::notJson, "not JSON"},
        {Kind::empty, "empty"},
        {Kind::overLimit, "over the read limit"},
        {Kind::newerVersion, "an unknown newer version"},
        {Kind::fifo, "a FIFO"},
        {Kind::folder, "a folder"},
        {Kind::noAccess, "mode 000"},
    };
    return kinds;
}

// As root (CI runs tests so) mode 000 does not stop a read: that damage is met by a reader
// running as another user.
inline bool needsAnotherUser(Kind kind) { return kind == Kind::noAccess && ::geteuid() == 0; }

// Runs `body` in a child process as the user "nobody" (65534), after handing `folder` and
// everything in it but the damaged files to that user, and gives back what `body` returned;
// nothing when the child could not run it. Only the answer crosses back, so `body` makes no
// test assertions itself.
inline std::optional<std::string> asAnotherUser(const std::string& folder, const std::function<std::string()>& body) {
    constexpr uid_t kNobody = 65534;
    std::error_code ec;
    const auto hand = [&](const std::filesystem::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && (st.st_mode & 07777) != 0) {
            if (::lchown(p.c_str(), kNobody, kNobody) != 0) return false;
        }
        return true;
    };
    if (!hand(folder)) return std::nullopt;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!hand(it->path())) return std::nullopt;
    }
    // The folders above it must let that user through.
    for (auto up = std::filesystem::path(folder).parent_path(); up.has_relative_path(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return std::nullopt;
    }
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        const std::string answer = body();
        size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return answer;
}

// Lines joined and split again, for answers that cross from `asAnotherUser`.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}
inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    return out;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The bytes of `good` with a JSON text's first string holding FF FE.
inline std::string withInvalidUtf8(std::string good) {
    const auto quote = good.find('"');
    if (quote == std::string::npos) return good + "\xFF\xFE";
    return good.insert(quote + 1, "\xFF\xFE");
}

// Puts the damage at `path`. `good` is a file the reader takes as it is; `newer` the same file
// with a version this build does not know (only for files that carry one); `limit` the
// reader's limit in bytes.
inline void make(Kind kind, const std::string& path, const std::string& good, const std::string& newer,
                 uint64_t limit) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    switch (kind) {
        case Kind::cutShort:
            writeBytes(path, good.substr(0, good.size() >= 3 ? good.size() - 3 : 0));
            break;
        case Kind::invalidUtf8:
            writeBytes(path, withInvalidUtf8(good));
            break;
        case Kind::notJson:
            writeBytes(path, "not json");
            break;
        case Kind::empty:
            writeBytes(path, "");
            break;
        case Kind::overLimit: {
            // Sparse: one byte past the limit costs no disk.
            writeBytes(path, good);
            std::filesystem::resize_file(path, limit + 1, ignored);
            break;
        }
        case Kind::newerVersion:
            writeBytes(path, newer);
            break;
        case Kind::fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case Kind::folder:
            std::filesystem::create_directories(path, ignored);
            writeBytes(path + "/inside", "kept");
            break;
        case Kind::noAccess:
            writeBytes(path, good);
            ::chmod(path.c_str(), 0);
            break;
    }
}

// What the damage at `path` is now, to compare a kept copy with the original: the bytes of a
// file (the size and the first bytes when it is large), "fifo", or "folder:" and what it holds.
inline std::string fingerprint(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) {
        std::ifstream in(path + "/inside", std::ios::binary);
        return "folder:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    const mode_t mode = st.st_mode & 07777;
    if (mode == 0) ::chmod(path.c_str(), 0600);
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (mode == 0) ::chmod(path.c_str(), 0);
    return "mode " + std::to_string(mode) + ", " + std::to_string(st.st_size) + " bytes: " + head;
}

// The names beside `path` that start with its name and ".unreadable-".
inline std::vector<std::string> keptCopies(const std::string& path) {
    std::vector<std::string> out;
    const std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".unreadable-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(entry.path().string());
    }
    return out;
}

}  // namespace damaged_files
