#!/usr/bin/env bash
# Builds the libraries of the Windows build (FFmpeg, libfaac, utf8proc) with mingw-w64 from the
# checksummed source archives in $KESTREL_WIN_SOURCES (default ../shared/vendor), into a prefix in
# the cache that is named by what went into it: the archives' SHA-256, this script and the compiler.
# A prefix that is there already is used as it is. Prints the prefix. Never downloads anything.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
# The archives beside this checkout, or beside the repository it was cloned from.
origin=$(git -C "$top" config --get remote.origin.url 2>/dev/null || true)
sources=${KESTREL_WIN_SOURCES:-}
for candidate in "$top/../shared/vendor" "${origin:+$origin/../shared/vendor}"; do
  [ -z "$sources" ] && [ -n "$candidate" ] && [ -f "$candidate/SOURCES.md" ] && sources=$candidate
done
sources=${sources:-$top/../shared/vendor}
cache=${KESTREL_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/windows}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
jobs=${KESTREL_JOBS:-$(nproc)}

# archive, then its SHA-256: the same versions as Debian 12's, so both builds write the same bytes.
ARCHIVES=(
  ffmpeg-5.1.8.tar.xz 46314b7faef4693a02614abd403a8bc328b01846a8576635e68305e910cee04d
  faac-1.30.tar.gz dc159b90f3de22e6479e95c7416d35e910f76223cf5a0a67227ca30d61f30251
  utf8proc-2.8.0.tar.gz c1d29ca2367cc1de5e1196dc98e7767762cd70c7ec6a3768a54d7c80e53a9357
)

fail() { echo "build-libs: $*" >&2; exit 1; }
[ -d "$sources" ] || fail "no source folder $sources (set KESTREL_WIN_SOURCES)"
command -v "$cc" >/dev/null || fail "$cc is missing (Debian's gcc-mingw-w64-x86-64-posix)"

# Every archive is checked before anything is unpacked from it.
for ((i = 0; i < ${#ARCHIVES[@]}; i += 2)); do
  f=$sources/${ARCHIVES[i]}
  [ -f "$f" ] || fail "missing $f"
  sum=$(sha256sum "$f" | cut -d' ' -f1)
  [ "$sum" = "${ARCHIVES[i + 1]}" ] || fail "${ARCHIVES[i]}: SHA-256 is $sum, expected ${ARCHIVES[i + 1]}"
done

key=$( { printf '%s\n' "${ARCHIVES[@]}"; cat "$0"; "$cc" --version | head -n 1; } | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"
log=$work/build.log
step() { echo "build-libs: $*" >&2; }
run() { "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "failed: $*"; }; }

unpack() { tar -xf "$sources/$1" -C "$work"; }

step "FFmpeg 5.1.8"
unpack ffmpeg-5.1.8.tar.xz
# Only what kestrel uses: the MP4 muxer (and the demuxer that reads an MP4's tags back), the H.264
# and H.265 parsers and decoders (first frame and thumbnails), the PNG encoder and swscale.
(cd "$work/ffmpeg-5.1.8" && run ./configure --prefix="$stage" \
  --enable-cross-compile --cross-prefix=$host- --cc="$cc" --cxx=$host-g++-posix \
  --arch=x86_64 --target-os=mingw32 --pkg-config=pkg-config \
  --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect \
  --disable-debug --enable-static --disable-shared \
  --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc \
  --enable-zlib --enable-w32threads --enable-swscale \
  --enable-protocol=file --enable-muxer=mp4,mov,ipod --enable-demuxer=mov \
  --enable-parser=h264,hevc --enable-decoder=h264,hevc --enable-encoder=png \
  && run make -j "$jobs" && run make install)

step "libfaac 1.30"
unpack faac-1.30.tar.gz
(cd "$work/faac-1.30" && run autoreconf -i \
  && run ./configure --host=$host CC="$cc" --prefix="$stage" --enable-static --disable-shared \
  && run make -j "$jobs" -C libfaac && run make -C libfaac install && run make -C include install)

step "utf8proc 2.8.0"
unpack utf8proc-2.8.0.tar.gz
(cd "$work/utf8proc-2.8.0" && run "$cc" -O2 -DUTF8PROC_STATIC -c utf8proc.c -o utf8proc.o \
  && run $host-ar rcs "$stage/lib/libutf8proc.a" utf8proc.o && cp utf8proc.h "$stage/include/")

# The licences the zip for users carries.
mkdir -p "$stage/licences"
cp "$work/ffmpeg-5.1.8/COPYING.LGPLv2.1" "$stage/licences/FFmpeg-COPYING.LGPLv2.1"
cp "$work/ffmpeg-5.1.8/LICENSE.md" "$stage/licences/FFmpeg-LICENSE.md"
cp "$work/faac-1.30/COPYING" "$stage/licences/libfaac-COPYING"
cp "$work/utf8proc-2.8.0/LICENSE.md" "$stage/licences/utf8proc-LICENSE.md"

touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "$prefix"
