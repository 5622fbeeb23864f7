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

# TooN is header-only; its headers warn under -Wextra, so they come in as SYSTEM.
find_path(TOON_INCLUDE_DIR TooN/TooN.h REQUIRED)
add_library(vexel::toon INTERFACE IMPORTED)
set_target_properties(vexel::toon PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${TOON_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${TOON_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS "TOON_USE_LAPACK")

# LAPACK and BLAS: the serial OpenBLAS that scripts/setup installs, named by its own file so that
# whatever Debian's alternatives point liblapack.so.3 at later cannot change what we link.
# (Its threaded builds fight the mapper's threads; the reference LAPACK is several times slower.)
find_library(VEXEL_OPENBLAS_LIBRARY NAMES libopenblas.so.0
  PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial" NO_DEFAULT_PATH)
if(NOT VEXEL_OPENBLAS_LIBRARY)
  message(FATAL_ERROR "The serial OpenBLAS is missing (Debian package libopenblas0-serial); "
                      "run scripts/setup")
endif()
add_library(vexel::lapack INTERFACE IMPORTED)
set_target_properties(vexel::lapack PROPERTIES INTERFACE_LINK_LIBRARIES "${VEXEL_OPENBLAS_LIBRARY}")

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
# The loopback HTTP server that the HTTP tests and benchmarks talk to.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(vexel::httplib ALIAS PkgConfig::HTTPLIB)

# The desktop web view (platform/gtk) is built only where GTK 3 and WebKitGTK are installed.
pkg_check_modules(WEBKITGTK IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# Test support (the testing/ folders) serves the tests, the benchmarks and the fuzz targets.
if(VEXEL_BUILD_TESTS OR VEXEL_BUILD_BENCH OR VEXEL_BUILD_FUZZ)
  set(VEXEL_TEST_SUPPORT ON)
  find_package(GTest REQUIRED)
else()
  set(VEXEL_TEST_SUPPORT OFF)
endif()
if(VEXEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
