#!/usr/bin/env bash
# scripts/enable-non-free.sh on copies of apt source entries: non-free joins the release's own
# Debian entries, whatever their mirror, and nothing else changes.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/enable-non-free.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Each case: a file name, its content before, and its content after ("same" when unchanged).
run_case() {
  local name=$1 file=$2 before=$3 after=$4
  rm -rf "$work/etc" && mkdir -p "$work/etc/sources.list.d"
  printf '%s' "$before" >"$work/etc/$file"
  [ "$after" = same ] && after=$before
  KESTREL_CODENAME=bookworm "$script" "$work/etc" >/dev/null || { echo "FAIL: $name: script failed" >&2; failures=$((failures + 1)); return; }
  if ! diff -u <(printf '%s' "$after") "$work/etc/$file" >"$work/diff"; then
    echo "FAIL: $name" >&2; cat "$work/diff" >&2; failures=$((failures + 1))
  fi
  # A second run finds nothing left to do.
  cp "$work/etc/$file" "$work/once"
  KESTREL_CODENAME=bookworm "$script" "$work/etc" >"$work/changed"
  if [ -s "$work/changed" ] || ! cmp -s "$work/once" "$work/etc/$file"; then
    echo "FAIL: $name: second run changed $(cat "$work/changed")" >&2; failures=$((failures + 1))
  fi
}

run_case "deb822 on a mirror, security left alone" sources.list.d/debian.sources \
'Types: deb
URIs: http://mirror.example.net/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
' \
'Types: deb
URIs: http://mirror.example.net/debian
Suites: bookworm bookworm-updates
Components: main non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'

run_case "deb822 already with non-free" sources.list.d/debian.sources \
'Types: deb deb-src
URIs: https://m.example/debian
Suites: bookworm
Components: main contrib non-free non-free-firmware
' same

run_case "deb822 disabled entry and another release" sources.list.d/other.sources \
'Enabled: no
Types: deb
URIs: http://m.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://m.example/debian
Suites: trixie
Components: main
' same

run_case "deb822 third-party suite that only contains the codename" sources.list.d/vendor.sources \
'Types: deb
URIs: https://vendor.example/apt
Suites: vendor-bookworm
Components: main
' same

run_case "one-line entries with options and comments" sources.list \
'# deb http://old.example/debian bookworm main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://m.example/debian bookworm main contrib
deb http://m.example/debian bookworm-updates main
deb http://m.example/debian-security bookworm-security main
deb http://m.example/debian bookworm main non-free
deb https://vendor.example/apt vendor-bookworm main
' \
'# deb http://old.example/debian bookworm main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://m.example/debian bookworm main contrib non-free
deb http://m.example/debian bookworm-updates main non-free
deb http://m.example/debian-security bookworm-security main
deb http://m.example/debian bookworm main non-free
deb https://vendor.example/apt vendor-bookworm main
'

# The script names no host of its own.
if grep -nE 'https?://' "$script" "$(dirname "$script")/setup.sh"; then
  echo "FAIL: the set-up names a host" >&2; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "enable_non_free_test: all passed"
exit $((failures > 0))
