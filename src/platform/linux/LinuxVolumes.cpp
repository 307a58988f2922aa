/*
 * Reads the kernel's mount table, keeps the mounts whose source is under /dev, and marks them
 * internal or external by looking the device up in sysfs. mountedVolumes() drives this: it splits
 * the text into lines, parseMountInfoLine() takes the mount point and source from a line, and
 * isExternal() follows the device's link. eject() stands apart and hands the volume's device to
 * udisksctl.
 */
#include "platform/linux/LinuxVolumes.h"

#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/UnicodeText.h"

namespace platform {

namespace {

// Undoes escapes made of a backslash and three octal digits: \040 gives 0*64 + 4*8 + 0 = 32, a
// space. A backslash without three such digits after it is copied as it stands.
std::string unescaped(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// Trims the whole text, so a sysfs flag read as "1" plus a newline compares equal to "1". A file
// that could not be read gives an empty string, which matches no flag.
std::string firstLine(const std::optional<std::string>& text) {
    if (!text) return {};
    return std::string(trimmingWhiteSpace(*text));
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed == "/") return trimmed;
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

LinuxVolumes::LinuxVolumes(ProcessRunner& processes) : processes_(processes), roots_(Roots{}) {}

std::optional<LinuxVolumes::MountLine> LinuxVolumes::parseMountInfoLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start < line.size()) {
        // For the last field find() gives npos, which min() turns into the line's length; start
        // then steps past the end and the loop stops.
        const size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 7) return std::nullopt;
    // The number of optional fields varies, so the dash is searched for from index 6, the first
    // place it can stand; the source is two fields after it.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) return std::nullopt;
    return MountLine{unescaped(fields[4]), unescaped(fields[dash + 2])};
}

bool LinuxVolumes::isExternal(const std::string& deviceName) {
    std::error_code error;
    const std::filesystem::path entry = std::filesystem::path(roots_.sysClassBlock) / deviceName;
    // The entry is a link, and its resolved path shows the buses the device hangs from, such as a
    // "/usb1" step. A device with no entry here counts as internal.
    const auto real = std::filesystem::canonical(entry, error);
    if (error) return false;
    if (real.string().find("/usb") != std::string::npos) return true;
    if (firstLine(files::readFile((real / "removable").string(), 64)) == "1") return true;
    // A partition's removable flag is its disk's.
    if (std::filesystem::exists(real / "partition", error)) {
        return firstLine(files::readFile((real.parent_path() / "removable").string(), 64)) == "1";
    }
    return false;
}

std::optional<std::vector<MountedVolume>> LinuxVolumes::mountedVolumes() {
    const auto text = files::readFile(files::joinPath(roots_.procSelf, "mountinfo"), 4u << 20);
    if (!text) return std::nullopt;
    std::vector<MountedVolume> out;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const auto line = parseMountInfoLine(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        if (!line || !line->source.starts_with("/dev/")) continue;
        const std::string device = lastComponent(line->source);
        out.push_back({line->mountPoint, lastComponent(line->mountPoint), line->source, !isExternal(device)});
    }
    return out;
}

std::string LinuxVolumes::ownPath() {
    std::error_code error;
    const auto path = std::filesystem::canonical(files::joinPath(roots_.procSelf, "exe"), error);
    return error ? std::string() : path.string();
}

std::optional<std::string> LinuxVolumes::eject(const MountedVolume& volume) {
    for (const char* step : {"unmount", "power-off"}) {
        ProcessRequest request;
        request.arguments = {kUdisksctl, step, "-b", volume.device};
        request.timeoutSeconds = kToolTimeout;
        request.mergeOutput = true;
        request.outputLimit = 4096;
        const auto result = processes_.run(request);
        if (!result.launched) return "udisksctl 启动失败：" + result.launchError;
        // A failed unmount returns here, so power-off is tried only after the unmount has
        // succeeded.
        if (!result.succeeded()) {
            return "udisksctl " + std::string(step) + " 失败（exit " + std::to_string(result.exitCode) + "）：" +
                   std::string(trimmingWhiteSpace(result.standardOutput));
        }
    }
    return std::nullopt;
}

}  // namespace platform
