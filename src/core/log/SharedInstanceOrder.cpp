#include "core/log/SharedInstanceOrder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace shared_instance {

void configuredTooLate(std::string_view service) {
    std::string line = "[启动] ";
    line.append(service).append(" 在首次取用之后才配置：配置不生效，沿用已取用的实例");
    LumaroGestureLog::write(line, true);
#ifndef NDEBUG
    std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
#endif
}

}  // namespace shared_instance
