# Third-party libraries, all from Debian packages (see scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3 REQUIRED)

if(NOT TARGET asio::asio)
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  add_library(asio::asio INTERFACE IMPORTED)
  target_include_directories(asio::asio INTERFACE ${ASIO_INCLUDE_DIR})
  # Asio picks aligned_alloc only when a standard header came before its own, so the choice
  # is made here once: otherwise two sources with a different include order allocate and free a
  # handler's memory with different functions.
  target_compile_definitions(asio::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
    ASIO_DISABLE_STD_ALIGNED_ALLOC)
  target_link_libraries(asio::asio INTERFACE Threads::Threads)
endif()

pkg_check_modules(PLIST IMPORTED_TARGET libplist-2.0)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)

# The desktop's real backends: X11 with its extensions, FFmpeg's encoders, PulseAudio, KissFFT,
# the session bus and Qt for the menu-bar host. Services never link these; only the backends in
# src/platform/linux/ (and the app and tests that pick them) do.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(XSS REQUIRED IMPORTED_TARGET xscrnsaver)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(sdbus-c++ REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)

if(LUMARO_TESTS OR LUMARO_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(LUMARO_BENCH)
  find_package(benchmark REQUIRED)
endif()
