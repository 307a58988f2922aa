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
  target_compile_definitions(asio::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(asio::asio INTERFACE Threads::Threads)
endif()

pkg_check_modules(PLIST IMPORTED_TARGET libplist-2.0)
pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)

if(LUMARO_TESTS OR LUMARO_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(LUMARO_BENCH)
  find_package(benchmark REQUIRED)
endif()
