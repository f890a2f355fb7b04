#!/usr/bin/env bash
# Builds everything a release publishes into dist/, from the committed sources of HEAD only
# (a fresh clone in a temporary folder), reproducibly:
#   corvale-fwupdater-<version>-windows-x64.zip  both Windows programs, README.txt, notices
#   corvale-fwupdate_<version>_amd64.deb         the terminal program for Debian
#   corvale-fwupdater-<version>.spdx.json        SPDX 2.3 SBOM
#   SHA256SUMS                                   over the three files above
# With CORVALE_SIGN_CERT and CORVALE_SIGN_KEY (PEM files) both Windows programs are signed
# with Authenticode before they are archived (CORVALE_SIGN_TIMESTAMP_URL: see sign-windows.sh).
#
# Usage: scripts/release.sh [--check]
#   --check  builds twice, from clones in two different folders, and fails unless both give
#            the same bytes; dist/ gets the first build's files.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 1 ;;
esac
if [ -n "${CORVALE_SIGN_CERT:-}${CORVALE_SIGN_KEY:-}" ] && [ -z "${CORVALE_SIGN_CERT:-}" -o -z "${CORVALE_SIGN_KEY:-}" ]; then
  echo "release.sh: set both CORVALE_SIGN_CERT and CORVALE_SIGN_KEY, or neither" >&2
  exit 1
fi

if ((check)) && [ -n "${CORVALE_SIGN_CERT:-}" ]; then
  # A signature holds the time of signing: only unsigned builds can be compared.
  echo "release.sh: --check compares unsigned builds; unset CORVALE_SIGN_CERT and CORVALE_SIGN_KEY" >&2
  exit 1
fi

commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: note: uncommitted changes are not part of the release (building $commit)" >&2
fi

top=$(mktemp -d "${TMPDIR:-/tmp}/corvale-release.XXXXXX")
trap 'rm -rf "$top"' EXIT

# build_release WORK_DIR OUT_DIR: clones HEAD into WORK_DIR, builds there and leaves the
# release files in OUT_DIR.
build_release() {
  local work=$1 out=$2
  local src=$work/corvale-fwupdater
  mkdir -p "$work"
  git clone -q --no-checkout "$repo" "$src"
  git -C "$src" checkout -q "$commit"

  # Every time stamp (cpack's archives, the zip's entries, the SBOM) is the last commit's.
  local epoch version
  epoch=$(git -C "$src" log -1 --format=%ct)
  version=$(sed -n 's/^project(corvale_fwupdater VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
  [ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; return 1; }
  export SOURCE_DATE_EPOCH=$epoch TZ=UTC LC_ALL=C.UTF-8
  umask 022

  (
    cd "$src"
    nice -n 10 cmake --preset windows-release >/dev/null
    nice -n 10 cmake --build --preset windows-release -j2 --target corvale-fwupdater corvale-fwupdate
    nice -n 10 cmake --preset release >/dev/null
    nice -n 10 cmake --build --preset release -j2
    cd build/release && nice -n 10 cpack -G DEB >/dev/null
  )

  local name=corvale-fwupdater-$version-windows-x64
  local stage=$work/stage/$name
  mkdir -p "$stage"
  cp "$src/build/windows-release/src/app/corvale-fwupdater.exe" "$src/build/windows-release/src/cli/corvale-fwupdate.exe" "$stage/"
  if [ -n "${CORVALE_SIGN_CERT:-}" ]; then
    "$src/scripts/sign-windows.sh" "$CORVALE_SIGN_CERT" "$CORVALE_SIGN_KEY" "$stage"/*.exe
  fi
  # Text files for Windows: CRLF line ends.
  sed "s/@VERSION@/$version/g; s/\$/\r/" "$src/packaging/windows/README.txt.in" >"$stage/README.txt"
  /usr/bin/python3 "$src/scripts/third_party.py" notices "$src/packaging/third-party.tsv" windows | sed 's/$/\r/' \
    >"$stage/THIRD-PARTY-NOTICES.txt"
  # Fixed modes, times and order; -X leaves out the owner and the extra time fields.
  chmod 0644 "$stage"/*
  touch -d "@$epoch" "$stage"/*
  mkdir -p "$out"
  (cd "$work/stage" && find "$name" -type f | LC_ALL=C sort | zip -q -X -D "$out/$name.zip" -@)

  cp "$src"/build/release/corvale-fwupdate_"$version"_amd64.deb "$out/"
  local sbom=corvale-fwupdater-$version.spdx.json
  /usr/bin/python3 "$src/scripts/third_party.py" sbom "$src/packaging/third-party.tsv" "$version" \
    "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" "$commit" "$out/$name.zip" "$out"/*.deb >"$out/$sbom"
  (cd "$out" && sha256sum "$name.zip" corvale-fwupdate_"$version"_amd64.deb "$sbom" >SHA256SUMS)
}

start=$(date +%s)
dist=$repo/dist
rm -rf "$dist"
if ((check)); then
  # The two clones lie at different depths and under different names.
  build_release "$top/a" "$top/out-a"
  build_release "$top/second/build-b" "$top/out-b"
  if ! cmp -s "$top/out-a/SHA256SUMS" "$top/out-b/SHA256SUMS" || ! diff -r "$top/out-a" "$top/out-b" >/dev/null; then
    echo "release.sh: the two builds differ:" >&2
    diff "$top/out-a/SHA256SUMS" "$top/out-b/SHA256SUMS" >&2 || true
    exit 1
  fi
  cp -r "$top/out-a" "$dist"
  echo "Both builds gave the same bytes:"
else
  build_release "$top/a" "$dist"
fi
cat "$dist/SHA256SUMS"
echo "release.sh: done in $(($(date +%s) - start)) s; the files are in dist/"
