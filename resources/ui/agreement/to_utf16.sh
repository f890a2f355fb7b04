#!/bin/sh
# Turns a UTF-8 text into the form the agreement dialog loads: UTF-16LE with a byte-order
# mark, every line (the last one too) ended by CR LF.
# Usage: to_utf16.sh SOURCE.txt OUTPUT
set -eu
tmp="$2.tmp"
printf '\377\376' > "$tmp"
sed -e 's/\r$//' -e 's/$/\r/' "$1" | iconv -f UTF-8 -t UTF-16LE >> "$tmp"
mv "$tmp" "$2"
