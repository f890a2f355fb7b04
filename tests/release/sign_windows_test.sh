#!/usr/bin/env bash
# scripts/sign-windows.sh signs copies of both Windows programs so that osslsigncode verifies
# them against the authority that issued the certificate, and against no other; the signed
# terminal program still runs under Wine; the build's own programs stay as they were.
# Usage: sign_windows_test.sh SOURCE_DIR WINDOWS_BUILD_DIR VERSION
set -euo pipefail
source_dir=$(realpath "$1") windows=$(realpath "$2") version=$3
programs=("$windows/src/app/corvale-fwupdater.exe" "$windows/src/cli/corvale-fwupdate.exe")
for tool in openssl osslsigncode wine Xvfb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh)"; exit 1; }
done
for program in "${programs[@]}"; do
  [ -f "$program" ] || { echo "FAIL: $program is missing: build the windows preset first"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A throwaway authority, a code-signing certificate it issues, and an unrelated authority.
authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$1.key" -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
authority test-ca
authority other-ca
openssl req -newkey rsa:2048 -nodes -subj "/CN=Corvale test signer" -keyout signer.key -out signer.csr 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -in signer.csr -CA test-ca.pem -CAkey test-ca.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null

sums_before=$(sha256sum "${programs[@]}")
mkdir signed
cp "${programs[@]}" signed/
"$source_dir/scripts/sign-windows.sh" signer.pem signer.key signed/*.exe

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for program in "${programs[@]}"; do
  copy=signed/$(basename "$program")
  name=$(basename "$program")
  if cmp -s "$program" "$copy"; then fail "$name: the signed copy is the unsigned program"; fi
  if ! osslsigncode verify -CAfile test-ca.pem -in "$copy" >verify.log 2>&1; then
    cat verify.log
    fail "$name: the signature does not verify against the issuing authority"
  fi
  grep -q 'SHA256' verify.log || fail "$name: the signature's digest is not SHA-256"
  if osslsigncode verify -CAfile other-ca.pem -in "$copy" >/dev/null 2>&1; then
    fail "$name: the signature verifies against an authority that did not issue it"
  fi
  if osslsigncode verify -CAfile test-ca.pem -in "$program" >/dev/null 2>&1; then
    fail "$name: the build's own program verifies as signed"
  fi
done
[ "$(sha256sum "${programs[@]}")" = "$sums_before" ] || fail "the build's programs were changed"

output=$("$source_dir/scripts/with-wine.sh" "$windows/wineprefix" wine signed/corvale-fwupdate.exe --version 2>&1) ||
  fail "the signed corvale-fwupdate.exe --version failed under Wine: $output"
grep -q "$version" <<<"$output" || fail "the signed corvale-fwupdate.exe --version does not name $version: $output"

((failures == 0)) && echo "Both programs signed and verified; the signed terminal program runs."
((failures == 0))
