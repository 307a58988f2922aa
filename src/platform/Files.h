#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// The user's home folder: $HOME, else the password database. Tests point HOME at a temporary
// folder, so every "~/Library/..." path lands there.
std::string homeDirectory();
// `home` joined with a relative path such as "Library/Application Support/Corvix".
std::string inHome(std::string_view relative);
std::string temporaryDirectory();
std::string joinPath(std::string_view folder, std::string_view name);
std::string parentPath(std::string_view path);

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// A regular file (links followed) that this process may execute.
bool isExecutableFile(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool createDirectories(const std::string& path, mode_t mode = 0755);
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 64u << 20);
// The file's bytes read straight into one buffer of their size, for large files held in memory.
std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path, size_t maxBytes = 64u << 20);
std::optional<uint64_t> fileSize(const std::string& path);
bool removeFile(const std::string& path);

// Longest file name the file system takes, in bytes (NAME_MAX).
inline constexpr size_t maxNameBytes = 255;
// `stem` + `tail` within `maxNameBytes`: the stem is cut first, on a character boundary, so a
// name's extension in `tail` survives; only a tail longer than the limit is cut itself.
std::string fittedName(std::string_view stem, std::string_view tail);

// Writes to a temporary file beside `path`, flushes it and renames it over `path`, so a reader
// sees the old file or the new one, never a part. The writer gets the open descriptor; when it
// returns false (or anything fails) the temporary file is removed and `path` is untouched.
bool atomicWriteWith(const std::string& path, const std::function<bool(int fd)>& writer, mode_t mode = 0644);
bool atomicWrite(const std::string& path, std::string_view contents, mode_t mode = 0644);
// `atomicWrite` with the temporary file made from `tempPattern`, a path in the same folder
// whose name ends in "XXXXXX", for a folder in which every other name means something.
bool atomicWrite(const std::string& path, std::string_view contents, mode_t mode, const std::string& tempPattern);

// `atomicWrite` that does not wait for the disk: a reader still sees the old file or the new one,
// but after a power cut the file may hold either, or nothing. For a small value rewritten
// often that means nothing after a restart, whose writer must not stall on a busy disk.
bool replaceFile(const std::string& path, std::string_view contents, mode_t mode = 0644);

// The file a kept path stands for: the path itself, or where the chain of symbolic links that
// begins there ends (a relative target read from its link's own folder), so that a link a
// dotfile manager keeps in its place stays a link. The end need not exist yet. Nothing, with
// errno set, for a chain that never ends or a link that cannot be read.
std::optional<std::string> keptFileTarget(const std::string& path);
// `atomicWrite` of a kept file (the defaults, a history) at its `keptFileTarget`, with the
// temporary file in the target's own folder; a link is never replaced. False, with errno set,
// when the target cannot be written there.
bool writeKeptFile(const std::string& path, std::string_view contents, mode_t mode);
// Removes a kept file's target; a link to it stays, for the next write to fill. True also when
// there was nothing to remove.
bool removeKeptFile(const std::string& path);

// Writes all of `data` to `fd`, retrying on short writes and EINTR.
bool writeAll(int fd, std::string_view data);

// The user's downloads folder: XDG_DOWNLOAD_DIR of "~/.config/user-dirs.dirs" when it names
// one (with "$HOME" expanded), else "Downloads" in the home folder. Creates nothing.
std::string downloadsDirectory();

// Renames `from` to `to` but never replaces a file already at `to` (renameat2 with
// RENAME_NOREPLACE); neither name's last component is followed as a link.
enum class MoveOutcome { moved, destinationExists, failed };
MoveOutcome moveNoReplace(const std::string& from, const std::string& to);

// One file the app keeps (its defaults, histories and stores), read under one rule: it is
// opened without blocking and must be a regular file, so a FIFO, a device or a folder in its
// place is refused at once instead of hanging the start or passing for an empty file.
struct KeptFile {
    enum class State { read, missing, unreadable };
    State state = State::missing;
    std::string bytes;   // when read
    std::string reason;  // when unreadable: why, in a few words for the log line
};
KeptFile readKeptFile(const std::string& path, size_t maxBytes = 64u << 20);

// A kept file that this build cannot use is moved aside whole, never overwritten or removed:
// renamed to "<path>.unreadable-<local time as YYYYMMDD-HHMMSS>" beside it ("-2", "-3", ...
// added when taken), never replacing anything. The kept copy's path, or nothing when it could
// not be moved; then the caller must not write over the original either.
// A link is left in place: the file it leads to is what goes aside, beside itself.
std::optional<std::string> moveAsideUnreadable(const std::string& path, std::time_t now);
// The same move for a file in a private folder of ours, where a link in a file's place is
// damage itself: the path goes aside as it is, a link as the link (also one that leads nowhere),
// so nothing outside the folder is renamed and the next write finds the name free.
std::optional<std::string> moveAsideInPlace(const std::string& path, std::time_t now);
// For a readable file holding a value its store cannot use, which stays in use: `bytes` (what
// the file held) are written to a new file of mode 0600 under the same kind of kept name,
// flushed first and never replacing anything. The copy's path, or nothing when it could not
// be written.
std::optional<std::string> copyAsideUnreadable(const std::string& path, std::string_view bytes, std::time_t now);
// Whether a copy of `path` was kept aside under such a name and still lies beside it.
bool hasKeptAsideCopy(const std::string& path);
// The one log line for such a file, the same everywhere: the file, the reason and where its
// bytes are now (or that they are left in place).
std::string unreadableFileLine(const std::string& path, std::string_view reason,
                               const std::optional<std::string>& keptPath);

}  // namespace platform::files
