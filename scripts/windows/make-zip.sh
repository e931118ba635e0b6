#!/usr/bin/env bash
# The zip for Windows users from a Windows build folder: the three programs (stripped), the Chinese
# messages, LICENSE, README's Windows section and the licences of the libraries inside them.
# Usage: make-zip.sh BUILD_DIR LIBRARY_PREFIX. Prints the zip's path.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=$1
prefix=$2
version=$(sed -n 's/^#define KESTREL_VERSION "\(.*\)"/\1/p' "$dir/generated/kestrel_version.h")
name=kestrel-$version-win64
stage=$dir/zip/$name
rm -rf "$dir/zip" "$dir/$name.zip"
mkdir -p "$stage/locale/zh_CN/LC_MESSAGES" "$stage/licences"
for exe in kestrel.exe kestrel-convert.exe kestrel-thumbnail.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$exe" "$dir/$exe"
done
cp "$dir/locale/zh_CN/LC_MESSAGES/kestrel-convert.mo" "$stage/locale/zh_CN/LC_MESSAGES/"
cp LICENSE "$stage/LICENSE.txt"
cp "$prefix"/licences/* "$stage/licences/"
# README's Windows section, up to the next section of the same level.
awk '/^## Windows$/ {on = 1} on && /^## / && !/^## Windows$/ {exit} on' README.md >"$stage/README.txt"
[ -s "$stage/README.txt" ] || { echo "make-zip: README.md has no Windows section" >&2; exit 1; }
(cd "$dir/zip" && zip -q -r -X "../$name.zip" "$name")
echo "$PWD/$dir/$name.zip"
