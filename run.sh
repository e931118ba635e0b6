#!/usr/bin/env bash
# Installs what is missing, builds, then converts: the recordings given, or with no arguments the
# bundled samples into out/. --gui opens the window instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" >/dev/null
if [ "${1:-}" = "--gui" ]; then
  shift
  exec "$here/build/kestrel" "$@"
fi
if [ $# -gt 0 ]; then
  exec "$here/build/kestrel-convert" "$@"
fi
mkdir -p "$here/out"
shopt -s nullglob
samples=("$here"/samples/*.h264)
if [ ${#samples[@]} -eq 0 ]; then
  echo "No recordings in samples/." >&2
  exit 1
fi
status=0
"$here/build/kestrel-convert" -o "$here/out" "${samples[@]}" || status=$?
echo "MP4 files in $here/out:"
ls -1 "$here"/out/*.mp4 2>/dev/null | sed 's/^/  /'
exit $status
