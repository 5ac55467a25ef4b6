#!/usr/bin/env bash
# Builds libx264 as a static MinGW-w64 library from Debian's source package
# and installs it into build/windows-deps/x264, where the Windows cross-build
# finds it (ZARVIK_X264_PREFIX, see cmake/x264_mingw.cmake).
#
# The machine's apt configuration is left alone: the deb-src entry, the
# package lists and the download cache live in build/windows-deps/apt, and
# apt-get is pointed at them with -o Dir::... options. That needs no root.
# A stamp keeps a rerun from fetching or building again; delete
# build/windows-deps to start over.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${X264_MINGW_PACKAGES[@]}"

readonly source_suite=bookworm  # Debian 12, the release the project builds on
readonly source_package=x264
deps="$PWD/build/windows-deps"
prefix="$deps/x264"
stamp="$prefix/.built-with"
apt_dir="$deps/apt"
jobs=$(nproc)

# Same compiler as cmake/mingw-w64-x86_64.cmake: one threading model (posix)
# for the library and the code that links it.
configure_flags=(
  --prefix="$prefix"
  --host=x86_64-w64-mingw32
  --cross-prefix=x86_64-w64-mingw32-
  --enable-static
  --disable-cli
  --bit-depth=8
  --chroma-format=420
  --disable-opencl
)
export CC=x86_64-w64-mingw32-gcc-posix
stamp_text="$source_suite $source_package CC=$CC ${configure_flags[*]}"

if [[ -f "$stamp" && -f "$prefix/lib/libx264.a" && "$(head -n1 "$stamp")" == "$stamp_text" ]]; then
  echo "x264 for MinGW: up to date in $prefix ($(sed -n 2p "$stamp"))"
  exit 0
fi

# The archive this machine already uses for the suite's main component, as
# its own apt configuration names it (--print-uris downloads nothing).
# ZARVIK_DEBIAN_MIRROR overrides it.
debian_mirror() {
  if [[ -n "${ZARVIK_DEBIAN_MIRROR:-}" ]]; then
    echo "$ZARVIK_DEBIAN_MIRROR"
    return 0
  fi
  apt-get update --print-uris -o Debug::NoLocking=1 2>/dev/null \
    | sed -n "s|^'\([^']*\)/dists/$source_suite/main/binary-[^']*'.*|\1|p" | head -n1
}

mirror=$(debian_mirror)
if [[ -z "$mirror" ]]; then
  echo "build_x264_mingw.sh: no apt source of this machine serves Debian $source_suite main;" \
       "set ZARVIK_DEBIAN_MIRROR to a Debian archive URL" >&2
  exit 1
fi

start=$SECONDS
echo "== x264 for MinGW: source package from $mirror ($source_suite main)"
rm -rf "$apt_dir" "$deps/src" "$prefix"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $source_suite main" \
  >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
# As root, apt downloads as the unprivileged _apt user, which may not be able
# to write into this tree.
((EUID == 0)) && apt_options+=(-o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq
(cd "$deps/src" && apt-get "${apt_options[@]}" source --download-only -qq "$source_package")
dsc=$(find "$deps/src" -maxdepth 1 -name "${source_package}_*.dsc" | head -n1)
if [[ -z "$dsc" ]]; then
  echo "build_x264_mingw.sh: apt-get source left no .dsc in $deps/src" >&2
  exit 1
fi
version=$(sed -n 's/^Version: //p' "$dsc")
# apt-get has checked the files against the signed Sources index already;
# the .dsc's own signature would need the uploader's key, which is not here.
dpkg-source --no-check -x "$dsc" "$deps/src/x264" >/dev/null

echo "== x264 $version: configure and build"
(
  cd "$deps/src/x264"
  ./configure "${configure_flags[@]}" >"$deps/x264-configure.log" 2>&1 \
    || { cat "$deps/x264-configure.log" >&2; exit 1; }
  make -j"$jobs" >"$deps/x264-make.log" 2>&1 || { tail -n 50 "$deps/x264-make.log" >&2; exit 1; }
  make install >>"$deps/x264-make.log" 2>&1
)
printf '%s\n%s\n' "$stamp_text" "$version" >"$stamp"
echo "x264 $version for MinGW: built in $((SECONDS - start)) s into $prefix"
