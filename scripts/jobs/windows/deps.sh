#!/usr/bin/env bash
# Windows builds of cJSON and libusb-1.0 for libvelkorin.dll, made from
# Debian's own source packages and kept in a cache outside the source tree.
#
#   deps.sh CACHE ARCH...      ARCH: x86_64 or i686
#
# Prints one line per architecture, "ARCH PREFIX", naming the folder that holds
# include/ and lib/ of both libraries (give it to the Windows build as
# VK_WIN_DEPS_PREFIX). The sources are fetched by package name with apt-get,
# through a list of Debian source archives of this script's own (its apt
# state lives in the cache; the system's package lists are left alone), and
# unpacked and patched by dpkg-source as Debian builds them. A build is kept
# under a key made of the source versions and of the build recipe, so a newer
# Debian revision or a changed recipe builds again and anything else is reused.
# When the archive cannot be reached, the newest build in the cache is used.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
cache="$1"
shift
[ $# -gt 0 ] || { echo "usage: deps.sh CACHE ARCH..." >&2; exit 2; }
packages=(cjson libusb-1.0)
suite=bookworm
mirror=http://deb.debian.org/debian

mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/sources" "$cache/builds"
cache="$(cd "$cache" && pwd)"
printf 'deb-src %s %s main\n' "$mirror" "$suite" >"$cache/apt/sources.list"
apt_opts=(-q -o "Dir::Etc::SourceList=$cache/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
          -o "APT::Sandbox::User=root")

# The versions Debian has now, as "name=version" (empty when offline).
versions=""
if apt-get "${apt_opts[@]}" update >"$cache/apt/update.log" 2>&1; then
  for p in "${packages[@]}"; do
    v="$(apt-cache "${apt_opts[@]}" showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)"
    [ -n "$v" ] || { echo "deps: Debian has no source package $p" >&2; exit 1; }
    versions+="$p=$v "
  done
else
  echo "deps: the Debian archive cannot be reached (see $cache/apt/update.log)" >&2
fi

recipe="$(cat "$here/deps.sh" "$here/deps/CMakeLists.txt" "$root"/cmake/mingw-w64-*.cmake | sha256sum | cut -c1-12)"
if [ -n "$versions" ]; then
  sources_key="$(echo "$versions" | tr -c 'A-Za-z0-9.=+~-' '_' | sed 's/_*$//')"
  key="$sources_key-$recipe"
else
  key="$(ls -t "$cache/builds" 2>/dev/null | grep -- "-$recipe\$" | head -n1 || true)"
  [ -n "$key" ] || { echo "deps: nothing cached to fall back on" >&2; exit 1; }
  sources_key="${key%-"$recipe"}"
  echo "deps: using the cached build $key" >&2
fi
build_root="$cache/builds/$key"
mkdir -p "$build_root"

# The sources: fetched and unpacked once per version.
src="$cache/sources/$sources_key"
if [ ! -f "$src/.complete" ]; then
  [ -n "$versions" ] || { echo "deps: the sources of $sources_key are not cached" >&2; exit 1; }
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$src" && apt-get "${apt_opts[@]}" source ${versions}) >"$src.fetch.log" 2>&1 ||
    { cat "$src.fetch.log" >&2; echo "deps: apt-get source failed" >&2; exit 1; }
  touch "$src/.complete"
fi
cjson_src="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'cjson-*' | head -n1)"
libusb_src="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n1)"
[ -f "$cjson_src/cJSON.c" ] && [ -f "$libusb_src/libusb/core.c" ] ||
  { echo "deps: unexpected source layout in $src" >&2; exit 1; }

for arch in "$@"; do
  case "$arch" in x86_64 | i686) ;; *) echo "deps: unknown architecture $arch" >&2; exit 2 ;; esac
  prefix="$build_root/$arch"
  if [ ! -f "$prefix/.complete" ]; then
    work="$build_root/build-$arch"
    rm -rf "$work" "$prefix"
    if ! { cmake -S "$here/deps" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
             -DVK_CJSON_SOURCE="$cjson_src" -DVK_LIBUSB_SOURCE="$libusb_src" \
             -DCMAKE_INSTALL_PREFIX="$prefix" &&
           cmake --build "$work" && cmake --install "$work"; } >"$build_root/build-$arch.log" 2>&1; then
      cat "$build_root/build-$arch.log" >&2
      echo "deps: building cJSON and libusb-1.0 for $arch failed" >&2
      exit 1
    fi
    rm -rf "$work"
    touch "$prefix/.complete"
  fi
  echo "$arch $prefix"
done

# What an older version or recipe left behind goes once this one is complete.
if [ -n "$versions" ]; then
  find "$cache/builds" "$cache/sources" -mindepth 1 -maxdepth 1 \
    ! -name "$key" ! -name "$sources_key" ! -name "$sources_key.fetch.log" -exec rm -rf {} +
fi
