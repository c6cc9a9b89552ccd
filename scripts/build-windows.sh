#!/usr/bin/env bash
# Cross-builds the portable core, tolva-cli.exe and the native tests for 64-bit Windows with
# Debian's MinGW-w64 (build-windows/).
#
# The libraries the core uses are cross-compiled from Debian's own source packages (curl with
# Schannel for TLS, libidn2, libxlsxwriter; GoogleTest from its Debian source folder; zlib as Debian
# ships it for MinGW) into a prefix outside the clone, kept between runs and rebuilt only when a
# source version or this script's recipe changes:
#   ${TOLVA_WINDOWS_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tolva-uploader/mingw-w64}
# Source package lists come from a private apt configuration (deb-src twins of the machine's own
# deb entries), so the machine's sources are never edited.
#
#   scripts/build-windows.sh [-j N]     (N defaults to the number of processors, at most 6)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

scripts/setup.sh

cache=${XDG_CACHE_HOME:-$HOME/.cache}/tolva-uploader
prefix=${TOLVA_WINDOWS_PREFIX:-$cache/mingw-w64}
export TOLVA_WINDOWS_PREFIX=$prefix
host=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# --- Debian's source packages, through a private apt configuration -------------------------------
apt_dir=$cache/apt
apt_opts=()
private_apt() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
  rm -f "$apt_dir"/sources.list.d/*
  local n=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$n.sources"
    n=$((n + 1))
  done
  : >"$apt_dir/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^deb(\s)/deb-src\1/p' "$f" >>"$apt_dir/sources.list"
  done
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
            -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
            -o "Dir::State::Lists=$apt_dir/lists"
            -o "Dir::Cache::Archives=$apt_dir/archives"
            -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  # Downloads into a folder of root's own go unsandboxed (apt's user cannot write there).
  [ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  return 0
}
private_apt
# The lists are fetched once a day at most.
stamp_lists=$apt_dir/lists/.fetched
if [ ! -e "$stamp_lists" ] || [ -n "$(find "$stamp_lists" -mmin +1440)" ]; then
  apt-get "${apt_opts[@]}" update -qq
  touch "$stamp_lists"
fi

source_version() {
  apt-cache "${apt_opts[@]}" showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -V | tail -1
}

# The versions this prefix is built from, and a digest of the recipe below: either changing
# rebuilds the prefix.
recipe_digest=$(sed -n '/^# --- recipe start/,/^# --- recipe end/p' "$0" | sha256sum | cut -c1-16)
declare -A version
for pkg in curl libidn2 libxlsxwriter; do version[$pkg]=$(source_version "$pkg"); done
version[googletest]=$(dpkg-query -W -f='${Version}' googletest)
version[zlib]=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
version[nlohmann-json]=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
wanted="recipe=$recipe_digest"
for pkg in curl libidn2 libxlsxwriter googletest zlib nlohmann-json; do wanted+=" $pkg=${version[$pkg]}"; done

# --- recipe start
build_libraries() {
  local work=$cache/src
  rm -rf "$prefix" "$work"
  mkdir -p "$prefix" "$work"
  (cd "$work" && apt-get "${apt_opts[@]}" source -qq --only-source \
    "curl=${version[curl]}" "libidn2=${version[libidn2]}" \
    "libxlsxwriter=${version[libxlsxwriter]}" >/dev/null)
  local cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                     -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev)

  echo "-- libidn2 ${version[libidn2]}"
  local idn=("$work"/libidn2-*/)
  (cd "$idn" && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
     CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
     --disable-doc --disable-nls --disable-rpath --without-libiconv-prefix \
     --without-libunistring-prefix --disable-valgrind-tests --disable-gcc-warnings \
     CFLAGS="-O2 -w" >/dev/null &&
   make -s -j "$jobs" -C gl >/dev/null && make -s -j "$jobs" -C unistring >/dev/null &&
   make -s -j "$jobs" -C lib install >/dev/null && make -s install-pkgconfigDATA >/dev/null)
  # The header marks its functions as imported from a DLL unless told the library is static.
  sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DIDN2_STATIC|' "$prefix/lib/pkgconfig/libidn2.pc"

  echo "-- curl ${version[curl]} (Schannel)"
  local curl=("$work"/curl-*/)
  cmake -S "$curl" -B "$work/curl-build" "${cmake_cross[@]}" -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=ON -DUSE_LIBIDN2=ON \
    -DUSE_WIN32_IDN=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DCMAKE_C_FLAGS="-I$prefix/include -DIDN2_STATIC" \
    -DCMAKE_EXE_LINKER_FLAGS="-L$prefix/lib" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/curl-build" -j "$jobs" >/dev/null
  cmake --install "$work/curl-build" >/dev/null
  # Static: the header is told so, and zlib is named like the other libraries (a file path would
  # be placed before the objects that need it).
  sed -i -e 's|^Cflags: \(.*\)|Cflags: \1 -DCURL_STATICLIB|' -e "s|/usr/$host/lib/libz.a|-lz|g" \
    "$prefix/lib/pkgconfig/libcurl.pc"

  echo "-- libxlsxwriter ${version[libxlsxwriter]}"
  local xlsx=("$work"/libxlsxwriter-*/)
  cmake -S "$xlsx" -B "$work/xlsx-build" "${cmake_cross[@]}" -DBUILD_TESTS=OFF \
    -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF >/dev/null
  cmake --build "$work/xlsx-build" -j "$jobs" >/dev/null
  cmake --install "$work/xlsx-build" >/dev/null
  if [ ! -e "$prefix/lib/pkgconfig/xlsxwriter.pc" ]; then
    cat >"$prefix/lib/pkgconfig/xlsxwriter.pc" <<EOF
prefix=$prefix
Name: xlsxwriter
Description: A C library for creating Excel XLSX files
Version: ${version[libxlsxwriter]}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lxlsxwriter
Libs.private: -lz
EOF
  fi

  echo "-- googletest ${version[googletest]}"
  cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$work/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$work/gtest-build" >/dev/null

  echo "-- nlohmann-json ${version[nlohmann-json]} (headers)"
  mkdir -p "$prefix/include" "$prefix/lib/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<EOF
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "$prefix/include")
EOF
  printf 'set(PACKAGE_VERSION %s)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' \
    "${version[nlohmann-json]%%-*}" >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"

  rm -rf "$work"
}
# --- recipe end

if [ "$(cat "$prefix/.built-from" 2>/dev/null)" != "$wanted" ]; then
  echo "== Windows libraries into $prefix"
  build_libraries
  echo "$wanted" >"$prefix/.built-from"
fi

echo "== Windows build (build-windows/)"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DTOLVA_BUILD_SHELL=OFF -DTOLVA_WERROR=ON \
  -DPKG_CONFIG_ARGN=--static -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wno-restrict" >/dev/null  # GCC 12's false alarms in std::string at -O3
cmake --build build-windows -j "$jobs"
