#!/usr/bin/env bash
# The Debian package finishes its own set-up: installed, its postinst has udev read the rules
# again and apply them to the hidraw devices already there, and the rule, the group rule, the
# program and the README its --help names are in place; removed, they are gone. Without a udev
# daemon, or without udevadm at all (a container, a chroot), the install still succeeds.
#
# It installs into a throwaway copy of this machine's own system: in a private mount
# namespace, overlays over /usr, /etc and /var whose writes go to a tmpfs, beside copies of the
# top-level links (/bin -> usr/bin), with dpkg --root and its log inside, so that neither the
# files, the package database nor the log of the machine change. udevadm is a stub, first on
# the PATH, that records its arguments and answers like udevadm with or without a daemon.
# Usage: deb_install_test.sh DEB (as root)
set -euo pipefail

if [ "${1:-}" != --in-namespace ]; then
  [ $# -eq 1 ] || { echo "usage: $0 DEB" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || { echo "FAIL: $0 installs into a private mount namespace: run it as root" >&2; exit 1; }
  scratch=$(mktemp -d)
  status=0
  unshare --mount --propagation private -- "$0" --in-namespace "$scratch" "$(realpath "$1")" || status=$?
  rmdir "$scratch"
  exit $status
fi
scratch=$2 deb=$3
package=corvale-fwupdate

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The machine's own view of the package and its rule, to compare with at the end.
system_state() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$package" 2>/dev/null || true
  ls -l /usr/lib/udev/rules.d/70-corvale.rules /usr/bin/$package 2>/dev/null || true
  stat -c '%s %Y' /var/log/dpkg.log 2>/dev/null || true
}
system_before=$(system_state)

mount -t tmpfs corvale-deb-test "$scratch"
root=$scratch/root
mkdir -p "$root"
for entry in /*; do
  name=${entry#/}
  if [ -L "$entry" ]; then
    cp -P "$entry" "$root/$name"
  fi
done
for name in usr etc var; do
  mkdir -p "$scratch/upper/$name" "$scratch/work/$name" "$root/$name"
  mount -t overlay overlay -o "lowerdir=/$name,upperdir=$scratch/upper/$name,workdir=$scratch/work/$name" "$root/$name"
done
mkdir -p "$root/dev" "$root/tmp" "$root/run"
mount --bind /dev "$root/dev"
[ -f "$root/var/lib/dpkg/status" ] || { echo "FAIL: no package database under the throwaway root"; exit 1; }

mkdir -p "$root/stub/bin"
cat >"$root/stub/bin/udevadm" <<'EOF'
#!/bin/sh
# One line per call. Without a daemon, `udevadm control` fails as the real one does.
echo "$*" >>/stub/udevadm.calls
if [ "$1" = control ] && [ ! -e /stub/udevd-running ]; then
  echo "Failed to send reload request: No such file or directory" >&2
  exit 1
fi
exit 0
EOF
chmod 0755 "$root/stub/bin/udevadm"
# The scripts run chrooted into the root, with this PATH. dpkg's log is not under --root.
export PATH=/stub/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
dpkg() { command dpkg --root="$root" --log="$root/var/log/dpkg.log" "$@"; }

installed_files=(/usr/bin/$package /usr/lib/udev/rules.d/70-corvale.rules
  /usr/share/doc/$package/examples/70-corvale-group.rules)
calls() { cat "$root/stub/udevadm.calls" 2>/dev/null || true; }

# case NAME UDEVD UDEVADM EXPECTED-CALLS: UDEVD and UDEVADM are yes or no.
case_() {
  local name=$1 udevd=$2 udevadm=$3 expected=$4
  echo "== $name"
  rm -f "$root/stub/udevadm.calls" "$root/stub/udevd-running"
  [ "$udevd" = yes ] && touch "$root/stub/udevd-running"
  if [ "$udevadm" = no ]; then
    # The system's own udevadm, where udev is installed, goes from the copy only.
    rm -f "$root/stub/bin/udevadm" "$root/usr/bin/udevadm" "$root/usr/sbin/udevadm"
  fi

  if ! dpkg --install "$deb" >"$scratch/install.log" 2>&1; then
    fail "$name: the install failed"
    cat "$scratch/install.log"
    return
  fi
  local status
  status=$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' "$package")
  [ "$status" = "ii " ] || fail "$name: the package is '$status' after the install, not installed"
  echo "udevadm calls during the install:"
  calls | sed 's/^/  udevadm /'
  [ "$(calls)" = "$expected" ] || fail "$name: udevadm was called with '$(calls)', expected '$expected'"

  local file files=("${installed_files[@]}")
  for file in "${files[@]}"; do
    [ -s "$root$file" ] || fail "$name: $file is not installed"
  done
  chroot "$root" $package --version >/dev/null || fail "$name: the installed program does not run"
  # The documentation the program points to is where the package put it.
  local doc
  doc=$(chroot "$root" $package --help | grep -o '/usr/share/doc/[^ ]*' | head -n 1 || true)
  if [ -z "$doc" ]; then
    fail "$name: --help names no installed documentation"
  else
    [ -s "$root$doc" ] || fail "$name: --help names $doc, which the package does not install"
    files+=("$doc")
  fi

  rm -f "$root/stub/udevadm.calls"
  if ! dpkg --purge "$package" >"$scratch/remove.log" 2>&1; then
    fail "$name: the removal failed"
    cat "$scratch/remove.log"
    return
  fi
  for file in "${files[@]}"; do
    [ ! -e "$root$file" ] || fail "$name: $file is still there after the removal"
  done
  status=$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = "un " ] || fail "$name: the package is '$status' after the removal"
  echo "installed and removed; udevadm calls during the removal: $(calls | tr '\n' ';')"
}

trigger=$'control --reload-rules\ntrigger --subsystem-match=hidraw --action=change'
case_ "udev running: the rules are read again and the hidraw devices triggered" yes yes "$trigger"
case_ "no udev daemon (a container, a chroot): nothing is triggered, the install succeeds" no yes "control --reload-rules"
case_ "no udevadm at all: the install succeeds" no no ""

[ "$(system_state)" = "$system_before" ] || fail "the machine's own package database or files changed"

if ((failures)); then
  echo "deb_install_test: $failures failure(s)"
  exit 1
fi
echo "deb_install_test: the package installed and removed itself cleanly in all three cases"
