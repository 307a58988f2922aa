#pragma once

#include <string>

#include "platform/ChildProcess.h"
#include "platform/Volumes.h"

namespace platform {

// Volumes from the kernel: the block-device mounts of <procSelf>/mountinfo, external when the
// device (or the disk it is a partition of) is removable or hangs off USB in <sysClassBlock>;
// ejected with "udisksctl unmount -b" and "udisksctl power-off -b". The roots are the real
// ones unless a test gives its own.
class LinuxVolumes final : public Volumes {
public:
    static constexpr const char* kUdisksctl = "/usr/bin/udisksctl";
    static constexpr double kToolTimeout = 20.0;

    struct Roots {
        std::string procSelf = "/proc/self";
        std::string sysClassBlock = "/sys/class/block";
    };

    explicit LinuxVolumes(ProcessRunner& processes);
    LinuxVolumes(ProcessRunner& processes, Roots roots) : processes_(processes), roots_(std::move(roots)) {}

    std::optional<std::vector<MountedVolume>> mountedVolumes() override;
    std::string ownPath() override;
    std::optional<std::string> eject(const MountedVolume& volume) override;

    // One mountinfo line's mount point and source, with the octal escapes (\040) undone;
    // nothing for a line that does not read.
    struct MountLine {
        std::string mountPoint;
        std::string source;
    };
    static std::optional<MountLine> parseMountInfoLine(std::string_view line);

private:
    bool isExternal(const std::string& deviceName);

    ProcessRunner& processes_;
    Roots roots_;
};

}  // namespace platform
