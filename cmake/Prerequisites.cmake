# Looks for every library the tree builds against before any target reads them, and stops with
# one message naming each missing one's Debian package and the command that installs it. The
# libraries' own find_package and pkg_check_modules calls stay as they are; by then these have
# found everything, so they only read the cache.

set(quenlade_missing_packages "")
macro(quenlade_need_package package debian)
  find_package(${package} ${ARGN} QUIET)
  if(NOT ${package}_FOUND)
    list(APPEND quenlade_missing_packages ${debian})
  endif()
endmacro()

quenlade_need_package(fmt libfmt-dev)
quenlade_need_package(nlohmann_json nlohmann-json3-dev 3.10)
quenlade_need_package(ICU libicu-dev COMPONENTS uc i18n data)
quenlade_need_package(OpenSSL libssl-dev 3)
quenlade_need_package(Boost "libboost1.81-dev;libboost-url1.81-dev" 1.81 COMPONENTS url)
quenlade_need_package(SQLite3 libsqlite3-dev)
quenlade_need_package(ZLIB zlib1g-dev)
quenlade_need_package(EXPAT libexpat1-dev)
quenlade_need_package(Protobuf "libprotobuf-dev;libprotoc-dev")
quenlade_need_package(simdjson libsimdjson-dev)
if(QUENLADE_TESTS)
  quenlade_need_package(GTest "libgtest-dev;libgmock-dev")
endif()
if(QUENLADE_BENCH AND NOT QUENLADE_FUZZ)
  quenlade_need_package(benchmark libbenchmark-dev)
  quenlade_need_package(CURL libcurl4-openssl-dev)
  quenlade_need_package(LibXml2 libxml2-dev)
endif()
find_library(QUENLADE_CSV_LIBRARY csv)
mark_as_advanced(QUENLADE_CSV_LIBRARY)
if(NOT QUENLADE_CSV_LIBRARY)
  list(APPEND quenlade_missing_packages libcsv-dev)
endif()

find_package(PkgConfig QUIET)
if(NOT PkgConfig_FOUND)
  list(APPEND quenlade_missing_packages pkg-config)
else()
  # pkg-config module, then the Debian package that brings it.
  set(quenlade_pkg_modules
    libpsl libpsl-dev  libnghttp2 libnghttp2-dev  mozjs-102 libmozjs-102-dev
    yaml-0.1 libyaml-dev  libgit2>=1.5.1 libgit2-dev  libsodium libsodium-dev
    libargon2 libargon2-dev  libpq libpq-dev  libplist-2.0 libplist-dev
    libsecret-1 libsecret-1-dev  libarchive libarchive-dev  gtk+-3.0 libgtk-3-dev
    webkit2gtk-4.1 libwebkit2gtk-4.1-dev  libbrotlienc libbrotli-dev  libbrotlidec libbrotli-dev)
  list(LENGTH quenlade_pkg_modules quenlade_pkg_count)
  math(EXPR quenlade_pkg_last "${quenlade_pkg_count} - 1")
  foreach(i RANGE 0 ${quenlade_pkg_last} 2)
    math(EXPR j "${i} + 1")
    list(GET quenlade_pkg_modules ${i} module)
    list(GET quenlade_pkg_modules ${j} debian)
    string(MAKE_C_IDENTIFIER "QUENLADE_HAVE_${module}" variable)
    pkg_check_modules(${variable} QUIET ${module})
    if(NOT ${variable}_FOUND)
      list(APPEND quenlade_missing_packages ${debian})
    endif()
  endforeach()
endif()

if(quenlade_missing_packages)
  list(REMOVE_DUPLICATES quenlade_missing_packages)
  list(JOIN quenlade_missing_packages " " quenlade_missing_text)
  message(FATAL_ERROR "Missing Debian packages: ${quenlade_missing_text}\n"
    "scripts/setup installs what building the application needs, scripts/setup test what the "
    "tests add, scripts/setup bench what the benchmarks add; or install just "
    "these: sudo apt-get install ${quenlade_missing_text}")
endif()
