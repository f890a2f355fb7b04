#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root). Skips apt when
# everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libudev-dev libsystemd-dev libfuse3-dev fuse3 libcli11-dev nlohmann-json3-dev libx11-dev
  zlib1g-dev libz-mingw-w64-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine xvfb imagemagick fonts-wqy-microhei
  clang-14 libclang-rt-14-dev locales
  dpkg-dev lintian help2man xdotool
  osslsigncode openssl zip python3 python3-jsonschema ansible
  util-linux util-linux-extra mount coreutils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Every program the build, the scripts and the tests call, with the package that puts it on
# the PATH. A package can be installed and still not provide its command (wine64 alone gives
# no `wine`), so the commands themselves are checked.
required_programs=(
  "cmake cmake" "ninja ninja-build" "g++ g++" "pkg-config pkgconf" "git git"
  "x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64"
  "x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64"
  "wine wine" "wineboot wine" "wineserver wine" "Xvfb xvfb"
  "import imagemagick" "clang-14 clang-14" "clang++-14 clang-14" "locale-gen locales"
  "dpkg-shlibdeps dpkg-dev" "dpkg-deb dpkg" "lintian lintian" "help2man help2man" "cpack cmake"
  "xdotool xdotool" "dpkg-query dpkg" "osslsigncode osslsigncode" "openssl openssl" "zip zip"
  "/usr/bin/python3 python3" "sha256sum coreutils" "flock util-linux" "ansible-playbook ansible-core"
  "unshare util-linux" "mount mount" "chroot coreutils" "dpkg dpkg"
)
absent=()
for entry in "${required_programs[@]}"; do
  read -r program package <<<"$entry"
  command -v "$program" >/dev/null || absent+=("$program (package $package)")
done
if ((${#absent[@]})); then
  printf 'setup: not on the PATH after installing: %s\n' "${absent[@]}" >&2
  exit 1
fi

# Locales the language tests switch to.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
  for l in en_US.UTF-8 ja_JP.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 de_DE.UTF-8; do
    grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >> /etc/locale.gen
  done
  locale-gen >/dev/null
fi
