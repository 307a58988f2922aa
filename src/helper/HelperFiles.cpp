#include "helper/HelperFiles.h"

#include <fstream>
#include <sstream>

namespace corvix {

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace corvix
