/*
 * Keeps each secret in a file of its own, at the path made from the root folder and the escaped
 * service and account names. read(), store() and moveAside() first pass the root and then the
 * service folder through checkFolder(), and go on only when both are real folders of the effective
 * user. A read then judges the opened file itself before taking its bytes, and a store replaces
 * the item through a temporary file. The outcome tells a missing item from a damaged one and from
 * a failure that may pass.
 */
#include "platform/linux/FileSecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/Crypto.h"
#include "platform/Files.h"

namespace platform {

namespace {

// The error number comes in as an argument, so it is taken before building the text can change
// errno.
std::string errnoText(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then the number could belong to another
    // open file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class FolderState { ok, missing, refused };

// A folder of ours that is a real folder (not a link to one); `reason` tells why not.
FolderState checkFolder(const std::string& path, bool create, std::string& reason) {
    // lstat looks at the entry itself, so a symbolic link fails the folder test below instead of
    // being followed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            reason = errnoText("lstat", errno);
            return FolderState::refused;
        }
        if (!create) return FolderState::missing;
        // Another process may create the folder between the two calls, so EEXIST is no failure;
        // the second lstat judges whatever stands there now.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = errnoText("mkdir", errno);
            return FolderState::refused;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            reason = errnoText("lstat", errno);
            return FolderState::refused;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "not a plain folder";
        return FolderState::refused;
    }
    if (st.st_uid != ::geteuid()) {
        reason = "folder owned by another user";
        return FolderState::refused;
    }
    // Only a caller that may create folders also tightens them; a read leaves the mode alone. For
    // mode 0755 the masked bits are 055, not zero, so the folder is set to 0700.
    if (create && (st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        reason = errnoText("chmod", errno);
        return FolderState::refused;
    }
    return FolderState::ok;
}

}  // namespace

FileSecretStore::FileSecretStore(std::string folder) : folder_(std::move(folder)) {}

FileSecretStore& FileSecretStore::shared() {
    // The default folder is worked out at the first call and kept, so a later change of the home
    // folder does not move the store.
    static FileSecretStore store(defaultFolder());
    return store;
}

SecretStore& systemSecretStore() { return FileSecretStore::shared(); }

std::string FileSecretStore::defaultFolder() { return files::inHome(".local/share/lumaro/keychain"); }

std::string FileSecretStore::fileName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // "%" is itself escaped, so two different names never give the same text. "a/b" becomes
        // "a%2Fb" and ".." becomes "%2E.", which is no longer the parent folder. A lone "%" cannot
        // come out of this loop, which leaves it free for the empty name.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    // An empty name still needs a file of its own.
    return out.empty() ? "%" : out;
}

SecretStore::ReadResult FileSecretStore::read(const std::string& service, const std::string& account) {
    ReadResult result;
    std::string reason;
    const std::string serviceFolder = files::joinPath(folder_, fileName(service));
    // The root is checked first, because a link there would redirect the check of the service
    // folder. std::as_const gives both pointers the same type, which the list needs.
    for (const std::string* folder : {&std::as_const(folder_), &serviceFolder}) {
        switch (checkFolder(*folder, false, reason)) {
            case FolderState::ok:
                break;
            case FolderState::missing:
                result.status = ReadStatus::notFound;
                return result;
            case FolderState::refused:
                result.status = ReadStatus::readError;
                result.reason = reason;
                return result;
        }
    }
    const std::string path = files::joinPath(serviceFolder, fileName(account));
    // O_NOFOLLOW makes a link in the item's place fail with ELOOP, and O_NONBLOCK keeps the open
    // from hanging on a pipe that has no writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        // No access and a link in the item's place are lasting; anything else may pass.
        result.status = error == ENOENT                     ? ReadStatus::notFound
                        : error == EACCES || error == ELOOP ? ReadStatus::damaged
                                                            : ReadStatus::readError;
        if (error != ENOENT) result.reason = errnoText("open", error);
        return result;
    }
    struct stat st {};
    // Stands for the failures below that set no status of their own.
    result.status = ReadStatus::readError;
    // Asking the descriptor and not the path means the checks hold for the very file that is read,
    // even if the name is given to another file meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        result.reason = errnoText("fstat", errno);
        return result;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        result.status = ReadStatus::damaged;
        result.reason = "item is not a plain file of this user";
        return result;
    }
    // Checked before the buffer is allocated, so the file's size cannot demand more memory than
    // the limit. Exactly 65536 bytes still pass.
    if (static_cast<uint64_t>(st.st_size) > kMaxItemBytes) {
        result.status = ReadStatus::damaged;
        result.reason = "item too large";
        return result;
    }
    // The spare byte reveals growth: a 10-byte item gets 11 bytes, of which a steady file fills 10
    // before read returns 0, while a longer one fills all 11. The early returns from the loop wipe
    // what was read so far.
    Bytes data(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    while (true) {
        if (have == data.size()) {
            // Grew while we read it: treat like any other damaged item.
            crypto::cleanse(data);
            result.reason = "item changed while read";
            return result;
        }
        const ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
        // A signal interrupted the call before any byte arrived, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            crypto::cleanse(data);
            result.reason = errnoText("read", errno);
            return result;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    // Cuts off the spare byte, and more if the file became shorter since its size was taken.
    data.resize(have);
    result.status = ReadStatus::found;
    result.data = std::move(data);
    return result;
}

bool FileSecretStore::store(const std::string& service, const std::string& account, const Bytes& data) {
    std::string reason;
    // Creates only the levels above the root. The root and the service folder are left to
    // checkFolder(), which gives them mode 0700 and makes one level at a time, so the root must
    // come first.
    if (!files::createDirectories(files::parentPath(folder_))) return false;
    const std::string serviceFolder = files::joinPath(folder_, fileName(service));
    if (checkFolder(folder_, true, reason) != FolderState::ok) return false;
    if (checkFolder(serviceFolder, true, reason) != FolderState::ok) return false;

    const std::string path = files::joinPath(serviceFolder, fileName(account));
    // The leading "." keeps temporary names apart from every item name.
    const std::string temp = files::joinPath(serviceFolder, "." + fileName(account) + ".XXXXXX");
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // The temporary file lies in the item's own folder because a rename cannot cross file systems.
    if (!files::atomicWrite(path, bytes, 0600, temp)) return false;
    // Make the rename itself durable before reporting success.
    Fd folder(::open(serviceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

// Only puts the path together; nothing is checked, and the file need not exist.
std::string FileSecretStore::itemPath(const std::string& service, const std::string& account) const {
    return files::joinPath(files::joinPath(folder_, fileName(service)), fileName(account));
}

std::optional<std::string> FileSecretStore::moveAside(const std::string& service, const std::string& account) {
    std::string reason;
    const std::string serviceFolder = files::joinPath(folder_, fileName(service));
    // Only inside folders that are ours, as for a read.
    if (checkFolder(folder_, false, reason) != FolderState::ok) return std::nullopt;
    if (checkFolder(serviceFolder, false, reason) != FolderState::ok) return std::nullopt;
    // A link in the item's place is what is damaged: it goes aside itself, and whatever it leads
    // to, inside the folder or not, stays where it is.
    return files::moveAsideInPlace(itemPath(service, account), std::time(nullptr));
}

bool FileSecretStore::remove(const std::string& service, const std::string& account) {
    const std::string path = itemPath(service, account);
    // unlink takes away a link itself, not its target.
    if (::unlink(path.c_str()) == 0) return true;
    // An item that was not there counts as removed. ENOTDIR means a part of the path above it is
    // no folder, so no item can be there either.
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace platform
