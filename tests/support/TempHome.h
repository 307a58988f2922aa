#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A temporary folder that stands in for the user's home for the life of a test: HOME points at
// it, so every "~/Library/..." path lands inside, and it is removed afterwards.
class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-home-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        if (const char* old = std::getenv("HOME")) saved_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (saved_.empty()) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", saved_.c_str(), 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
    std::string saved_;
};
