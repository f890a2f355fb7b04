#!/usr/bin/env bash
# Builds everything and runs every test: the Linux tests under AddressSanitizer+UBSan and under
# ThreadSanitizer (with the Linux hidraw test bed), the Windows programs under Wine against
# served devices, the Windows build's own tests under Wine, a short run of each fuzz target,
# and the Debian package of the release build through lintian.
# Does its own set-up on a fresh Debian 12 machine (as root).
#
# The set-up has just installed every test bed, so a test bed that cannot run fails its tests
# here instead of skipping them (CORVALE_REQUIRE_TEST_BEDS=1).
#
# The suites wait on the protocol's real time-outs and on the devices' restarts far more than
# they compute, so the test presets run several tests at once (see CMakePresets.json); the
# Wine scenarios share one display and take turns (RESOURCE_LOCK corvale_wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CORVALE_REQUIRE_TEST_BEDS=1
# The soak draws its faults from this seed here, so a failure fails every attempt and can be
# replayed; a soak run outside the test command draws a random seed and prints it.
export CORVALE_SOAK_SEED="${CORVALE_SOAK_SEED:-20261215}"

# The Windows build comes first: the Linux side runs its programs under Wine.
cmake --preset windows >/dev/null
cmake --build --preset windows
# Of the plain Linux build only what the Wine tests and the release checks use: the harness
# that serves the Windows programs their devices, and the program whose objects the release
# checks read. Its other tests are the sanitizer builds' own, run below.
cmake --preset native -DCORVALE_REQUIRE_TEST_BEDS=ON >/dev/null
cmake --build --preset native --target corvale-wine-harness corvale-fwupdate

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
summary=()
flaky=()
failed_suites=0
totals=(0 0 0 0)  # ran passed failed skipped

# Prints "STATUS NAME" for each test in a ctest log; STATUS is passed, skipped or failed.
test_results() {
  awk 'match($0, /Test +#[0-9]+: /) {
         rest = substr($0, RSTART + RLENGTH)
         dots = index(rest, " .")
         if (dots == 0) next
         name = substr(rest, 1, dots - 1)
         status = substr(rest, dots)
         if (status ~ /\*\*\*Skipped/) print "skipped " name
         else if (status ~ /Passed/) print "passed " name
         else print "failed " name
       }' "$1"
}

# run_suite NAME COMMAND...: runs a ctest command; the tests that failed are run again, up to
# three attempts in all, because many tests run the protocol's real time-outs on a shared,
# loaded machine. A test that passes only on a later attempt is named at the end as flaky.
run_suite() {
  local name=$1
  shift
  local attempt=1 log="$logs/$name-1.log"
  "$@" 2>&1 | tee "$log" || true
  local first="$logs/$name-results"
  test_results "$log" >"$first"
  local failing
  failing=$(grep -c '^failed ' "$first" || true)
  if ! grep -q . "$first"; then
    summary+=("$name: no test ran (see $log)")
    failed_suites=$((failed_suites + 1))
    return
  fi
  while ((failing > 0 && attempt < 3)); do
    attempt=$((attempt + 1))
    log="$logs/$name-$attempt.log"
    echo "== $name: attempt $attempt for $failing failed test(s)"
    "$@" --rerun-failed 2>&1 | tee "$log" || true
    local again
    again=$(test_results "$log")
    while read -r status test; do
      [ "$status" = passed ] && flaky+=("$name: $test (passed at attempt $attempt)")
    done <<<"$again"
    failing=$(grep -c '^failed ' <<<"$again" || true)
  done
  local ran passed skipped
  ran=$(grep -c . "$first")
  skipped=$(grep -c '^skipped ' "$first" || true)
  passed=$((ran - skipped - failing))
  summary+=("$name: $ran ran, $passed passed, $failing failed, $skipped skipped")
  totals=($((totals[0] + ran)) $((totals[1] + passed)) $((totals[2] + failing)) $((totals[3] + skipped)))
  if ((failing > 0 || skipped > 0)); then failed_suites=$((failed_suites + 1)); fi
}

# The tests that only the plain build registers: no sanitizer build runs the Windows programs,
# the release checks or the rollout playbook.
run_suite native ctest --preset native -R '^(wine|ui|release|rollout)\.'
run_suite windows scripts/with-wine.sh build/windows/wineprefix ctest --preset windows

if [ "${CORVALE_SKIP_SANITIZERS:-0}" != 1 ]; then
  for preset in asan tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    # The Wine runs test the Windows build, which no sanitizer instruments.
    run_suite "$preset" ctest --preset "$preset" -E '^(wine|ui)\.'
  done
fi

# The Debian package of the release build: lintian finds no error and no warning in it, its
# program carries no part of the virtual device (no type of the corvale::virt namespace, no
# --virtual-device option), and it installs and removes itself in a throwaway root.
check_package() {
  cmake --preset release >/dev/null || return 1
  cmake --build --preset release || return 1
  rm -f build/release/*.deb
  (cd build/release && cpack -G DEB >/dev/null) || return 1
  local deb
  deb=$(ls build/release/corvale-fwupdate_*_amd64.deb) || return 1
  echo "== $deb ($(stat -c %s "$deb") bytes)"
  lintian --fail-on error,warning "$deb" || return 1
  local program=build/release/packaged-program
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/corvale-fwupdate >"$program" || return 1
  if grep -a -q -e 'N7corvale4virt' -e '--virtual-device' "$program"; then
    echo "$deb: the program holds the virtual device"
    return 1
  fi
  tests/release/deb_install_test.sh "$deb" || return 1
}
if check_package 2>&1 | tee "$logs/package.log"; then
  summary+=("package: lintian clean, no virtual device inside, installs and removes itself")
else
  summary+=("package: FAILED (see $logs/package.log)")
  failed_suites=$((failed_suites + 1))
fi

fuzz_status=0
if [ "${CORVALE_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh "${CORVALE_FUZZ_SECONDS:-20}" || fuzz_status=1
fi

echo
echo "== Summary (logs in $logs)"
printf '%s\n' "${summary[@]}"
if ((${#flaky[@]})); then
  echo "Flaky: these tests needed more than one attempt:"
  printf '  %s\n' "${flaky[@]}"
else
  echo "No test needed more than one attempt."
fi
((fuzz_status == 0)) || echo "fuzz: FAILED"
echo "${totals[1]} passed, ${totals[2]} failed, ${totals[3]} skipped"
((failed_suites == 0 && fuzz_status == 0))
