# Debian packages the build needs; sourced by the other scripts.
# ensure_packages PKG... installs the missing ones with apt-get (root).

PROBE_PACKAGES=(cmake g++ make pkg-config libyuv-dev libx264-dev)
TEST_PACKAGES=("${PROBE_PACKAGES[@]}" googletest libgtest-dev ffmpeg)
# libx264 for MinGW, built from Debian's source package (scripts/build_x264_mingw.sh).
X264_MINGW_PACKAGES=(dpkg-dev nasm make pkg-config xz-utils debian-archive-keyring gcc-mingw-w64-x86-64-posix)
# The Wine runs' stream is judged by ffmpeg against the pattern's frames,
# which g++ builds for this machine.
WINDOWS_PACKAGES=(cmake make googletest g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 xvfb xauth
                  g++ ffmpeg "${X264_MINGW_PACKAGES[@]}")

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if ((${#missing[@]} > 0)); then
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
