#!/usr/bin/env bash
# Signs Windows programs with Authenticode (SHA-256) in place.
# Usage: scripts/sign-windows.sh CERT KEY PROGRAM...
# CERT is the PEM certificate chain (signing certificate first), KEY its PEM private key.
# CORVALE_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping service; without it the
# signature carries no counter-signed time (the default: builds run without a network).
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 CERT KEY PROGRAM..." >&2
  exit 1
fi
cert=$1 key=$2
shift 2
for program in "$@"; do
  signed=$(mktemp -u "$program.signing.XXXXXX")
  args=(sign -certs "$cert" -key "$key" -h sha256 -n "Corvale FW-Updater" -in "$program" -out "$signed")
  if [ -n "${CORVALE_SIGN_TIMESTAMP_URL:-}" ]; then
    args+=(-ts "$CORVALE_SIGN_TIMESTAMP_URL")
  fi
  if ! osslsigncode "${args[@]}" >/dev/null; then
    rm -f "$signed"
    echo "sign-windows.sh: cannot sign $program" >&2
    exit 1
  fi
  chmod --reference="$program" "$signed"
  mv "$signed" "$program"
done
