#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One mounted file system on a block device.
struct MountedVolume {
    std::string path;    // the mount point
    std::string name;    // the mount point's last part
    std::string device;  // "/dev/sdb1"
    // Neither removable nor on USB: never offered for ejecting.
    bool internal = true;

    bool operator==(const MountedVolume&) const = default;
};

// The mounted volumes, and ejecting one.
class Volumes {
public:
    virtual ~Volumes() = default;
    // In mount order; nothing when the mount table cannot be read.
    virtual std::optional<std::vector<MountedVolume>> mountedVolumes() = 0;
    // Our own program's path, to keep the volume we run from.
    virtual std::string ownPath() = 0;
    // Unmounts it and powers its drive off; the reason when that failed.
    virtual std::optional<std::string> eject(const MountedVolume& volume) = 0;
};

}  // namespace platform
