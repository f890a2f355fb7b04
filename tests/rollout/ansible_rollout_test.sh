#!/usr/bin/env bash
# The rollout playbook run with Ansible against this machine, whose Corvale the harness serves
# as a hidraw node for every process started under it (each Ansible task is one):
#   1. the device runs older firmware: the playbook updates it, reports one change, and
#      collects the room's record, which tells the update of that device;
#   2. run again: nothing to do, no change, and the collected record is as it was;
#   3. the device held by another program: the room fails, and the message says so;
#   4. the device unplugged: a room without a Corvale is no failure.
# Usage (under corvale-wine-harness --no-wine): ansible_rollout_test.sh PROGRAM PLAYBOOK
set -euo pipefail

program=$1
playbook=$2

if ! command -v ansible-playbook >/dev/null; then
  echo "ansible-playbook not found (package ansible)"
  [ "${CORVALE_REQUIRE_TEST_BEDS:-0}" = 1 ] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/state" "$work/collected"
cat >"$work/rooms.ini" <<INI
[corvale_rooms]
localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3
INI
# No configuration of the machine's or the user's applies.
: >"$work/ansible.cfg"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# One command to the harness, its reply without the leading "ok ".
harness() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$CORVALE_HARNESS_PORT"
  printf '%s\n' "$1" >&3
  IFS= read -r reply <&3
  exec 3<&-
  case $reply in
    ok) echo ;;
    "ok "*) echo "${reply#ok }" ;;
    *) echo "harness: $1: $reply" >&2; return 1 ;;
  esac
}

# run_playbook NAME [EXTRA-VARS...]: runs the playbook, prints its output, and sets `recap` to
# the recap line of localhost.
run_playbook() {
  local name=$1
  shift
  local started=$SECONDS
  local status=0
  HOME="$work/home" LC_ALL=C.UTF-8 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
    ANSIBLE_LOCAL_TEMP="$work/home/tmp" ANSIBLE_CONFIG="$work/ansible.cfg" \
    ansible-playbook -v -i "$work/rooms.ini" "$playbook" \
    -e "corvale_program=$program" -e "corvale_state_dir=$work/state" \
    -e "corvale_collect_dir=$work/collected" "$@" >"$work/$name.log" 2>&1 || status=$?
  sed "s/^/[$name] /" "$work/$name.log"
  recap=$(grep -E '^localhost +: ok=' "$work/$name.log" || true)
  echo "== $name: ansible-playbook exit code $status after $((SECONDS - started)) s; recap: $recap"
}

# expect_recap FIELD=VALUE...: each field of the recap line has its value.
expect_recap() {
  local pair
  for pair in "$@"; do
    [[ " $recap " == *" $pair "* ]] || fail "recap '$recap' lacks $pair"
  done
}

# The package's image versions and the device's, as the virtual Corvale itself holds them.
package_versions=$("$program" --wait 0 status --json | python3 -c '
import json, sys
print(" ".join(sorted({image["packageVersion"] for image in json.load(sys.stdin)["images"]})))') || true
device_versions() { echo "$(harness 'ask version 20') $(harness 'ask version 21')"; }
serial=$("$program" --wait 0 list --json | python3 -c '
import json, sys
print(json.load(sys.stdin)["devices"][0]["serial"])') || true
collected="$work/collected/localhost-last-update.json"
# The newest result in the collected record: its result and its device's serial number.
collected_newest() {
  python3 -c '
import json, sys
newest = json.load(open(sys.argv[1]))["newest"]
print(newest["result"], newest["device"]["serial"])' "$collected"
}

before=$(device_versions)
case $package_versions in
  "" | *" "*) fail "expected one version for every image of the package, got '$package_versions'" ;;
esac
[ "$before" = "$package_versions $package_versions" ] && fail "the device starts on the package's firmware already"

run_playbook first
expect_recap changed=1 failed=0
after=$(device_versions)
[ "$after" = "$package_versions $package_versions" ] ||
  fail "after the first run the device runs '$after', not the package's $package_versions"
[ "$(harness 'ask mode')" = normal ] || fail "the device is not back in normal mode"
[ -n "$serial" ] || fail "the device's serial number is not known"
if [ -f "$collected" ]; then
  newest=$(collected_newest) || newest=""
  [ "$newest" = "updated $serial" ] || fail "the collected record's newest result is '$newest', not 'updated $serial'"
  cp "$collected" "$work/first-record.json"
else
  fail "the first run collected no record to $collected"
fi

run_playbook second
expect_recap changed=0 failed=0
[ "$(device_versions)" = "$after" ] || fail "the second run changed the device"
[ -f "$collected" ] && [ "$(<"$collected")" = "$(<"$work/first-record.json")" ] ||
  fail "the second run changed the collected record"

# Another program's hold, as every program that talks to the device takes it: its lock file
# (this test bed's own /run/lock).
locks=(/run/lock/corvale-device-*.lock)
if [ ${#locks[@]} -eq 1 ] && [ -e "${locks[0]}" ]; then
  exec 4<"${locks[0]}"
  flock -n 4 || fail "cannot take ${locks[0]}"
  run_playbook held
  exec 4<&-
  expect_recap changed=0 failed=1
  grep -q 'held by another program' "$work/held.log" || fail "the failed room's message does not name the cause"
else
  fail "expected one device lock file, found: ${locks[*]}"
fi

harness unplug >/dev/null
run_playbook absent -e corvale_wait=0
expect_recap changed=0 failed=0

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the first run updated the device ($before -> $after), the second changed nothing, a held device failed its room, an absent one did not"
