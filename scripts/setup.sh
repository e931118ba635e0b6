#!/usr/bin/env bash
# Installs the system packages kestrel builds, tests and packages with. A warm machine pays nothing:
# apt runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libfaac-dev
  nlohmann-json3-dev libutf8proc-dev
  libgtest-dev
  ffmpeg python3 python3-jsonschema
  gettext locales
  # the end-to-end tests also play the sound and the picture back with GStreamer
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-libav
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk
  clang-14 libclang-rt-14-dev clang-tidy-14
  # packaging and its checks
  dpkg-dev lintian help2man man-db groff-base
  appstream desktop-file-utils shared-mime-info libglib2.0-bin bash-completion file
  # SHA-256 of recordings and MP4s (libcrypto)
  libssl-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The command line's messages are tested in Simplified Chinese too: that locale must exist.
need_locale() { ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; }
make_locale() { if need_locale; then $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  make_locale
  exit 0
fi

# libfaac lives in Debian's non-free component. An entry of our own from earlier set-ups named a
# host; the machine's own entries now carry the component instead.
$SUDO rm -f /etc/apt/sources.list.d/kestrel-non-free.sources
$SUDO "$(dirname "$0")/enable-non-free.sh" /etc/apt >&2
if ! grep -rqsE '^(Components:|deb(-src)?[[:space:]]).*[[:space:]]non-free([[:space:]]|$)' \
     /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "setup: no Debian source entry of this release was found to add non-free to; libfaac needs it" >&2
fi

echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${missing[@]}"
make_locale
