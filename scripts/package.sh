#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-pkg/ (or $KESTREL_PKG_DIR), stripped, its
# Depends computed by dpkg-shlibdeps. Extra arguments go to cmake's configure
# (e.g. -DKESTREL_MAINTAINER="Name <mail>"). Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
dir=${KESTREL_PKG_DIR:-build-pkg}
rm -f "$dir"/kestrel_*.deb
# Debian's own compiler and linker flags, with every hardening feature.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"   # cmake reads no CPPFLAGS
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
# Quiet on success, so that the path is the only output; the logs are shown on failure.
cmake --build "$dir" -j "${KESTREL_JOBS:-$(nproc)}" >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log" >&2; exit 1; }
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
ls "$PWD/$dir"/kestrel_*.deb
