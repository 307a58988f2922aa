#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace update {

// A temporary folder whose path holds a quote, a double quote, a dollar sign and spaces.
class SwapTree {
public:
    SwapTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-swap-XXXXXX").string();
        root_ = std::string(::mkdtemp(pattern.data())) + "/it's a \"tree\" $HOME";
        std::filesystem::create_directories(root_);
    }
    ~SwapTree() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(root_).parent_path(), ec);
    }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool exists(const std::string& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }

    // A stand-in Lumaro: appends its build name to "Lumaro.started" beside it each time it starts.
    static void writeStandIn(const std::string& folder, const std::string& build) {
        write(folder + "/Lumaro", "#!/bin/sh\nprintf '%s\\n' " + build + " >> \"$0.started\"\n", 0755);
    }

private:
    std::string root_;
};

}  // namespace update
