#!/usr/bin/env bash
# Adds Debian's non-free component to the machine's own Debian source entries, keeping their URIs,
# suites and keyring, so it works behind whatever mirror the machine already uses.
# Usage: enable-non-free.sh [APT_ETC_DIR] (default /etc/apt). Prints the files it changed.
set -euo pipefail
etc=${1:-/etc/apt}
codename=${KESTREL_CODENAME:-$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")}

# deb822 stanzas (*.sources): those of the release or its updates that carry main.
edit_sources() {
  awk -v rel="$codename" '
    function flush(   i, hit, comps) {
      if (n == 0) return
      hit = 0
      if (enabled && suites != "" && comps_line > 0) {
        split(suites, s, /[ \t]+/)
        for (i in s) if (s[i] == rel || s[i] == rel "-updates") hit = 1
        comps = " " lines[comps_line] " "
        if (hit && comps ~ /[ \t]main[ \t]/ && comps !~ /[ \t]non-free[ \t]/) {
          sub(/[ \t]*$/, " non-free", lines[comps_line])
          changed = 1
        }
      }
      for (i = 1; i <= n; i++) print lines[i]
      n = 0; suites = ""; comps_line = 0; enabled = 1
    }
    BEGIN { n = 0; enabled = 1; changed = 0 }
    /^[ \t]*$/ { flush(); print; next }
    {
      lines[++n] = $0
      if (tolower($0) ~ /^suites:/) { suites = $0; sub(/^[^:]*:[ \t]*/, "", suites) }
      else if (tolower($0) ~ /^components:/) comps_line = n
      else if (tolower($0) ~ /^enabled:[ \t]*no/) enabled = 0
    }
    END { flush(); exit changed ? 0 : 1 }
  ' "$1"
}

# One-line entries (*.list): "deb [options] URI SUITE COMPONENT...".
edit_list() {
  awk -v rel="$codename" '
    BEGIN { changed = 0 }
    {
      line = $0
      if (line ~ /^[ \t]*deb(-src)?[ \t]/) {
        rest = line; sub(/^[ \t]*deb(-src)?[ \t]+/, "", rest)
        if (rest ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", rest)
        nf = split(rest, f, /[ \t]+/)
        hasmain = 0; hasnf = 0
        for (i = 3; i <= nf; i++) { if (f[i] == "main") hasmain = 1; if (f[i] == "non-free") hasnf = 1 }
        if ((f[2] == rel || f[2] == rel "-updates") && hasmain && !hasnf) {
          sub(/[ \t]*$/, " non-free", line); changed = 1
        }
      }
      print line
    }
    END { exit changed ? 0 : 1 }
  ' "$1"
}

shopt -s nullglob
for f in "$etc"/sources.list "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  tmp=$(mktemp)
  case "$f" in
    *.sources) editor=edit_sources ;;
    *) editor=edit_list ;;
  esac
  if $editor "$f" >"$tmp"; then
    cat "$tmp" >"$f"   # keeps the file's owner and mode
    echo "$f"
  fi
  rm -f "$tmp"
done
