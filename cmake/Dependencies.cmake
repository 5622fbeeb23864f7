# Every outside library, found once and given a target name.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS serialization iostreams thread program_options date_time filesystem)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(LAPACK REQUIRED)

# TooN is header-only; its headers warn under -Wextra, so they come in as SYSTEM.
find_path(TOON_INCLUDE_DIR TooN/TooN.h REQUIRED)
add_library(vexel::toon INTERFACE IMPORTED)
set_target_properties(vexel::toon PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${TOON_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${TOON_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS "TOON_USE_LAPACK")

add_library(vexel::lapack INTERFACE IMPORTED)
set_target_properties(vexel::lapack PROPERTIES INTERFACE_LINK_LIBRARIES "${LAPACK_LIBRARIES}")

pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_library(vexel::turbojpeg ALIAS PkgConfig::TURBOJPEG)
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)
add_library(thrift::thrift ALIAS PkgConfig::THRIFT)
find_program(THRIFT_COMPILER thrift REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
add_library(vexel::minizip ALIAS PkgConfig::MINIZIP)
pkg_check_modules(GLES REQUIRED IMPORTED_TARGET egl glesv1_cm)
add_library(vexel::gles ALIAS PkgConfig::GLES)
# The app's main run loop sits on GLib's main context, which the desktop shell shares.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(vexel::glib ALIAS PkgConfig::GLIB)
# stb's image resampler, built once by Debian into libstb.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(vexel::stb ALIAS PkgConfig::STB)

if(VEXEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VEXEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
