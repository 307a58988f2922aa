/*
 * Wraps POSIX file calls and reports failure through return values. Writes that must replace a
 * file whole all run through one helper, which fills a temporary file and then calls a placing
 * step: a rename over the destination, or a rename to a free name when a copy is put aside. The
 * kept-file functions first follow a chain of symbolic links and act on its end, so the link
 * itself survives. A caller reads with `readKeptFile`, moves an unreadable file aside, and writes
 * again only once that move has returned a path. Nothing is cached between calls; the home folder
 * is looked up anew each time.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/LocalTime.h"

namespace platform::files {

namespace fs = std::filesystem;

std::string homeDirectory() {
    // An empty HOME counts as unset; otherwise paths built from it would become relative to the
    // working folder.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // `getpwuid` returns a record in static storage that a later call may overwrite, so the folder
    // is copied out into the returned string at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string inHome(std::string_view relative) { return joinPath(homeDirectory(), relative); }

std::string temporaryDirectory() {
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

// Adds a slash only when `folder` lacks one and drops those that begin `name`: "a/" and "/b" give
// "a/b". An absolute `name` therefore stays under `folder`, unlike with the `/` operator of
// `std::filesystem`. With an empty folder the name comes back unchanged, leading slash included;
// an empty name leaves "a/".
std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty()) return std::string(name);
    if (out.back() != '/') out.push_back('/');
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    out.append(name);
    return out;
}

// Works on the text alone, without touching the disk: "/a/b" gives "/a", a bare "b" gives an empty
// string, and "a/" gives "a".
std::string parentPath(std::string_view path) { return fs::path(std::string(path)).parent_path().string(); }

// `stat` follows links, so a link that leads nowhere counts as absent, and so does a path whose
// folders may not be searched.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Folders usually carry the execute bit too, where it means permission to search, so the
    // regular-file test has to come with the `access` check.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    std::error_code ec;
    // A folder that is already there returns here, before the `chmod`, and keeps the mode it has.
    if (isDirectory(path)) return true;
    fs::create_directories(path, ec);
    // `mode` reaches only the last folder; parents made on the way keep the default permissions.
    // `chmod` sets the mode exactly, whatever the umask, while for 0755 the umask has its say.
    if (!ec && mode != 0755) ::chmod(path.c_str(), mode);
    // The answer comes from looking again rather than from `ec`, so a folder that another process
    // made in the meantime still counts as success.
    return isDirectory(path);
}

// Reads until end of file instead of relying on a reported size, so it also handles files that
// report a size of zero, as those under /proc do.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked before appending, so `out` never passes the limit. With a limit of 10, a file of
        // 10 bytes is returned and one of 11 gives nothing, not its first 10 bytes.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // `fstat` asks about the open descriptor, so the size belongs to the file being read even if
    // the path is renamed meanwhile. Only a regular file has a size that can be used to allocate
    // the buffer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // The size it had when opened: a buffer that never grows is never copied.
    std::vector<uint8_t> out(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    // An empty file skips the loop and yields an empty vector, which is distinct from the nothing
    // of a failure. Bytes added after the `fstat` are not read.
    while (filled < out.size()) {
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    ::close(fd);
    // If the file shrank after the `fstat`, end of file came early; this drops the zero bytes that
    // were never filled.
    out.resize(filled);
    return out;
}

std::optional<uint64_t> fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// `unlink` removes a link itself, not what it leads to; `removeKeptFile` resolves the link first
// for that reason.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A return of zero counts as failure too, since retrying without progress could loop
        // forever.
        if (n <= 0) return false;
        // After a short write the view moves on to the rest: if 4 of 10 bytes went out, the next
        // call offers the last 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string fittedName(std::string_view stem, std::string_view tail) {
    // `end` indexes the first byte to drop. While that byte is a UTF-8 continuation byte the cut
    // would split a character, so it steps back. For a three-byte character at indexes 9 to 11 and
    // a limit of 10, `end` goes from 10 to 9 and the whole character goes. The result is a view
    // into the caller's text.
    const auto cut = [](std::string_view text, size_t bytes) {
        if (text.size() <= bytes) return text;
        size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        return text.substr(0, end);
    };
    // A tail this long leaves no room for the stem, which is dropped altogether.
    if (tail.size() >= maxNameBytes) {
        // A "XXXXXX" pattern's end must stay: the tail is cut from its front.
        size_t start = tail.size() - maxNameBytes;
        while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
        return std::string(tail.substr(start));
    }
    return std::string(cut(stem, maxNameBytes - tail.size())) + std::string(tail);
}

namespace {

enum class Flush { toDisk, no };

// Writes a temporary file from `tempPattern`, flushes it to the disk unless told not to and hands
// its name to `place`, which renames it where it belongs; the temporary file is removed when
// anything fails.
bool writeThrough(const std::string& tempPattern, const std::function<bool(int fd)>& writer, mode_t mode,
                  const std::function<bool(const std::string& temp)>& place, Flush flush = Flush::toDisk) {
    // `mkostemp` writes the chosen name over the X's in place, so it needs a writable copy that
    // ends in a null byte.
    std::vector<char> name(tempPattern.begin(), tempPattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const std::string temp(name.data());
    // The steps run in this order and stop at the first failure. `fchmod` replaces the private
    // mode `mkostemp` gives with exactly `mode`, regardless of the umask. The flush comes before
    // `place`, so the final name does not come to stand for data that has not reached the disk.
    bool ok = ::fchmod(fd, mode) == 0 && writer(fd) && (flush == Flush::no || ::fsync(fd) == 0);
    // `close` stands first in the expression so that the descriptor is released even after a
    // failure. Its own result counts because some file systems report a write error only then.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = place(temp);
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// The rename swaps the file in one step, which requires the temporary file to be on the same file
// system. It would replace a link at `path` with a plain file, so callers that must keep the link
// pass its target instead.
bool replaceThrough(const std::string& path, const std::string& tempPattern, const std::function<bool(int fd)>& writer,
                    mode_t mode, Flush flush = Flush::toDisk) {
    return writeThrough(
        tempPattern, writer, mode, [&](const std::string& temp) { return ::rename(temp.c_str(), path.c_str()) == 0; },
        flush);
}

// The temporary name keeps within the limit as the name itself does: a 255-byte name gives up
// part of its stem, never its extension.
std::string tempPatternBeside(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string_view name = std::string_view(path).substr(folder.size());
    const auto dot = name.rfind('.');
    // A dot at the very start or end does not begin an extension: ".profile" and "name." are all
    // stem, while "notes.txt" splits into "notes" and ".txt".
    const bool hasExtension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string tail = std::string(hasExtension ? name.substr(dot) : std::string_view()) + ".tmp.XXXXXX";
    // For a 255-byte name ending in ".png" the tail ".png.tmp.XXXXXX" takes 15 bytes, so the
    // 251-byte stem is cut to at most 240.
    return folder + fittedName(stem, tail);
}

}  // namespace

bool atomicWriteWith(const std::string& path, const std::function<bool(int fd)>& writer, mode_t mode) {
    return replaceThrough(path, tempPatternBeside(path), writer, mode);
}

bool atomicWrite(const std::string& path, std::string_view contents, mode_t mode) {
    return atomicWrite(path, contents, mode, tempPatternBeside(path));
}

bool atomicWrite(const std::string& path, std::string_view contents, mode_t mode, const std::string& tempPattern) {
    return replaceThrough(
        path, tempPattern, [&](int fd) { return writeAll(fd, contents); }, mode);
}

bool replaceFile(const std::string& path, std::string_view contents, mode_t mode) {
    return replaceThrough(
        path, tempPatternBeside(path), [&](int fd) { return writeAll(fd, contents); }, mode, Flush::no);
}

std::optional<std::string> keptFileTarget(const std::string& path) {
    // As many links as the kernel itself follows in one path before it gives up.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    // Each pass inspects one path, and the extra pass looks at the end of the longest allowed
    // chain: 40 links are followed in passes 0 to 39 and pass 40 returns the target. A 41st link
    // falls out of the loop as ELOOP.
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        // Anything but a link (also nothing there yet, or a path the write will refuse with its
        // own reason) is the end.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // The size of a link is the length of its text, but some file systems report zero, hence
        // the fallback of 255. The extra byte lets a complete read leave the buffer unfilled.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        while (true) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) return std::nullopt;
            // `readlink` cuts a long target without an error and adds no null byte, so only a
            // result shorter than the buffer is known to be complete.
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            // Grown since the lstat: read it again with room to spare.
            target.resize(target.size() * 2);
        }
        std::string next(target.begin(), target.end());
        if (next.empty()) {
            errno = ENOENT;
            return std::nullopt;
        }
        // A link "/a/b/conf" that holds "../x" becomes "/a/b/../x". The ".." is left for the
        // kernel to resolve, because "/a/b" may itself be reached through a link. With no slash in
        // `current`, the target is already relative to the working folder.
        if (next.front() != '/') {
            const auto slash = current.rfind('/');
            if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
        }
        current = std::move(next);
    }
    // No system call failed here, so the reason is set by hand for callers that read `errno`.
    errno = ELOOP;
    return std::nullopt;
}

bool writeKeptFile(const std::string& path, std::string_view contents, mode_t mode) {
    const auto target = keptFileTarget(path);
    return target && atomicWrite(*target, contents, mode);
}

bool removeKeptFile(const std::string& path) {
    const auto target = keptFileTarget(path);
    if (!target) return false;
    errno = 0;
    // ENOENT covers both a path that was already gone and a link whose target does not exist yet.
    return removeFile(*target) || errno == ENOENT;
}

namespace {

// One value of user-dirs.dirs: a double-quoted text in which "$HOME" may begin the path and a
// backslash escapes the next character. Nothing for a line of another form.
std::optional<std::string> userDirsValue(std::string_view line, std::string_view key) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.substr(0, key.size()) != key) return std::nullopt;
    line.remove_prefix(key.size());
    // Requiring "=" right after the key rejects a longer key that merely starts the same way.
    // Spaces around "=" are refused as well.
    if (line.size() < 3 || line[0] != '=' || line[1] != '"') return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // The escaped character is taken as it is, so an escaped quote does not end the value.
        // Text after the closing quote is ignored.
        if (line[i] == '\\' && i + 1 < line.size()) {
            value.push_back(line[++i]);
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value.push_back(line[i]);
        }
    }
    if (!closed) return std::nullopt;
    // Only an absolute path or one beginning with "$HOME" is accepted. Dropping those five
    // characters turns "$HOME/Files" into "/Files", which is appended to the home folder.
    if (value.rfind("$HOME", 0) == 0) {
        value = homeDirectory() + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string downloadsDirectory() {
    if (const auto text = readFile(inHome(".config/user-dirs.dirs"), 64 * 1024)) {
        std::istringstream lines(*text);
        std::string line;
        std::optional<std::string> found;
        while (std::getline(lines, line)) {
            // The last usable line wins, as a repeated assignment would in a shell; a malformed
            // line leaves an earlier value standing.
            if (auto value = userDirsValue(line, "XDG_DOWNLOAD_DIR")) found = std::move(value);
        }
        // Both paths lose their trailing slashes before they are compared as text, so "$HOME/" is
        // recognised as the home folder. The size test keeps "/" from becoming empty.
        if (found) {
            while (found->size() > 1 && found->back() == '/') found->pop_back();
            std::string home = homeDirectory();
            while (home.size() > 1 && home.back() == '/') home.pop_back();
            // The home folder itself means "no downloads folder of its own".
            if (*found != home) return *found;
        }
    }
    return inHome("Downloads");
}

MoveOutcome moveNoReplace(const std::string& from, const std::string& to) {
    // The check for an existing file and the rename are one kernel operation, so no other process
    // can create `to` between them.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveOutcome::moved;
    }
    return errno == EEXIST ? MoveOutcome::destinationExists : MoveOutcome::failed;
}

KeptFile readKeptFile(const std::string& path, size_t maxBytes) {
    KeptFile out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // The state starts as missing, so this returns as it is. A link that leads nowhere also
        // ends up here, as missing rather than unreadable.
        if (errno == ENOENT) return out;
        out.state = KeptFile::State::unreadable;
        out.reason = std::strerror(errno);
        return out;
    }
    // Assumed until the whole file has been read, so each refusal below only has to supply its
    // reason.
    out.state = KeptFile::State::unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        out.reason = "a folder, not a file";
    } else if (!S_ISREG(st.st_mode)) {
        out.reason = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        out.reason = "over the read limit of " + std::to_string(maxBytes) + " bytes";
    } else {
        std::string bytes;
        bytes.reserve(static_cast<size_t>(st.st_size));
        char buf[65536];
        bool failed = false;
        while (true) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                out.reason = std::strerror(errno);
                failed = true;
                break;
            }
            if (n == 0) break;
            // A file that grows while it is read is still held to the limit.
            if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
                out.reason = "over the read limit of " + std::to_string(maxBytes) + " bytes";
                failed = true;
                break;
            }
            bytes.append(buf, static_cast<size_t>(n));
        }
        // The bytes are handed over only after a clean end of file, so a partial read cannot pass
        // for the contents.
        if (!failed) {
            out.state = KeptFile::State::read;
            out.bytes = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

namespace {

// Puts something at the first free kept name beside `path` through `put`, which never replaces.
std::optional<std::string> placeAside(const std::string& path, std::time_t now,
                                      const std::function<MoveOutcome(const std::string& target)>& put) {
    const std::string base = path + ".unreadable-" + localTimeText(static_cast<double>(now), "%Y%m%d-%H%M%S");
    // Tries the plain name, then "-2" up to "-100". Only a taken name leads to another try; any
    // other failure ends the search, and so does running out of names.
    for (int n = 1; n <= 100; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        switch (put(target)) {
            case MoveOutcome::moved:
                return target;
            case MoveOutcome::destinationExists:
                continue;
            case MoveOutcome::failed:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> moveAsideUnreadable(const std::string& path, std::time_t now) {
    // A kept file that is a link keeps its link: what it leads to goes aside in its own folder,
    // and the next write makes it anew there.
    const std::string file = keptFileTarget(path).value_or(path);
    // When the link chain cannot be resolved, `file` is `path` itself, so the link is what gets
    // renamed.
    return placeAside(file, now, [&](const std::string& target) { return moveNoReplace(file, target); });
}

std::optional<std::string> moveAsideInPlace(const std::string& path, std::time_t now) {
    return placeAside(path, now, [&](const std::string& target) { return moveNoReplace(path, target); });
}

std::optional<std::string> copyAsideUnreadable(const std::string& path, std::string_view bytes, std::time_t now) {
    std::optional<std::string> kept;
    // The result can be ignored because `kept` tells the same: it is set only when the finished
    // temporary file got its final name. If writing fails, `placeAside` is not reached and `kept`
    // stays empty.
    writeThrough(
        tempPatternBeside(path), [&](int fd) { return writeAll(fd, bytes); }, 0600,
        [&](const std::string& temp) {
            kept = placeAside(path, now, [&](const std::string& target) { return moveNoReplace(temp, target); });
            return kept.has_value();
        });
    return kept;
}

bool hasKeptAsideCopy(const std::string& kept) {
    // Beside what a link leads to, where a link's file is moved aside.
    const std::string path = keptFileTarget(kept).value_or(kept);
    const auto slash = path.rfind('/');
    // A bare name is looked for in the working folder, and for a file directly under the root the
    // slash is kept so that the folder is "/" and not empty.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".unreadable-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        // Comparing only the beginning matches any time stamp and any "-2" style number after it.
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The two endings commit the caller to different behaviour: with a kept path the line says that
// defaults are now in use, without one that changes will not be written back. Pass an empty
// `keptPath` only when the store really stops writing.
std::string unreadableFileLine(const std::string& path, std::string_view reason,
                               const std::optional<std::string>& keptPath) {
    std::string line = "⚠️ 读不了 " + path + "（" + std::string(reason) + "）";
    if (keptPath) {
        line += "，原文件整份留在 " + *keptPath + "，改用默认值";
    } else {
        line += "，也挪不开它：原文件留在原处不动，这次的改动不写回";
    }
    return line;
}

}  // namespace platform::files
