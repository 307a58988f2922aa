#pragma once

#include <string>

#include "platform/SecretStore.h"

namespace platform {

// Secrets as files under one private folder: "~/.local/share/lumaro/keychain" by default (the
// user's data folder, which nothing syncs or backs up by itself). Each service is a
// sub-folder and each account one file in it; folders are mode 0700 and files 0600. A new
// value is written to a file created exclusively beside the item and renamed over it, so a
// crash leaves the old value or the new, never half of one. Folders or files that are not
// ours, not plain, or reached through a symbolic link are refused.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::string folder);
    static FileSecretStore& shared();
    static std::string defaultFolder();

    ReadResult read(const std::string& service, const std::string& account) override;
    bool store(const std::string& service, const std::string& account, const Bytes& data) override;
    bool remove(const std::string& service, const std::string& account) override;
    // Renamed beside itself to "<item>.unreadable-<stamp>"; the leading "%" of no item name
    // and the stamp keep it clear of every item. A link in the item's place goes as the link,
    // whatever it leads to (or whether it leads anywhere), so a new item can take the name.
    std::optional<std::string> moveAside(const std::string& service, const std::string& account) override;
    // Where an item's file is.
    std::string itemPath(const std::string& service, const std::string& account) const;

    const std::string& folder() const { return folder_; }
    // The file name used for a service or account: letters, digits, ".", "_" and "-" as they
    // are, every other byte (and a leading ".") as %XX, so no name can leave its folder.
    static std::string fileName(const std::string& name);

    static constexpr size_t kMaxItemBytes = 65536;

private:
    std::string folder_;
};

}  // namespace platform
