#!/usr/bin/env bash
# Checks a built kestrel .deb without installing it: its control fields and files, lintian, the
# programs run from the unpacked tree, the man pages, the MIME type, the thumbnailer entry, the
# desktop entry, the metainfo and the bash completion.
# Usage: check_package.sh PACKAGE.deb [LINTIAN_REPORT]
set -uo pipefail
deb=$(realpath "$1")
report=${2:-$(dirname "$deb")/lintian.txt}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
mark=0
pass() { [ "$failures" -eq "$mark" ] && printf 'ok:   %s\n' "$*"; mark=$failures; }

expected_version=$(sed -n 's/^project(kestrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

# Control fields.
control=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrel ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$expected_version" ] || fail "Version $(field Version), project says $expected_version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = video ] || fail "Section is '$(field Section)'"
[ -z "$(field Homepage)" ] || fail "a Homepage field"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description"
for lib in libavformat59 libavcodec59 libavutil57 libfaac0 libssl3 libqt6widgets6 libc6; do
  field Depends | grep -qE "(^|, )$lib( |,|$)" || fail "Depends lacks $lib (computed by dpkg-shlibdeps): $(field Depends)"
done
grep -q 'md5sums' <<<"$control" || fail "no md5sums"
pass "control fields"

# Files.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in \
  ./usr/bin/kestrel ./usr/bin/kestrel-convert ./usr/bin/kestrel-thumbnail \
  ./usr/share/thumbnailers/kestrel.thumbnailer ./usr/share/man/man1/kestrel-thumbnail.1.gz \
  ./usr/share/applications/kestrel.desktop \
  ./usr/share/icons/hicolor/16x16/apps/kestrel.png ./usr/share/icons/hicolor/24x24/apps/kestrel.png \
  ./usr/share/icons/hicolor/32x32/apps/kestrel.png ./usr/share/icons/hicolor/48x48/apps/kestrel.png \
  ./usr/share/icons/hicolor/256x256/apps/kestrel.png \
  ./usr/share/man/man1/kestrel.1.gz ./usr/share/man/man1/kestrel-convert.1.gz \
  ./usr/share/bash-completion/completions/kestrel-convert \
  ./usr/share/mime/packages/kestrel.xml \
  ./usr/share/doc/kestrel/copyright ./usr/share/doc/kestrel/changelog.gz \
  ./lib/systemd/system/kestrel-watch@.service ./etc/default/kestrel-watch; do
  grep -qxF "$f" <<<"$listing" || fail "package lacks $f"
done
grep -qE '^\./usr/share/metainfo/.+\.metainfo\.xml$' <<<"$listing" || fail "package lacks its metainfo"
# Besides /usr: the watched folder's unit and its options.
outside=$(grep -vE '^\./((usr/.*)?|lib/|lib/systemd/|lib/systemd/system/(kestrel-watch@\.service)?|etc/|etc/default/(kestrel-watch)?)$' <<<"$listing")
[ -z "$outside" ] || fail "files outside /usr: $outside"
pass "file list"

# lintian: no errors; the rest is kept for the record.
lintian --pedantic --display-info "$deb" >"$report" 2>&1
if grep -q '^E: ' "$report"; then fail "lintian errors: $(grep '^E: ' "$report")"; fi
pass "lintian ($(grep -c '^[WIP]: ' "$report") warnings and notes in $report)"

# The unpacked programs.
root=$work/root
dpkg -x "$deb" "$root"
for b in kestrel kestrel-convert kestrel-thumbnail; do
  file -b "$root/usr/bin/$b" | grep -q ', stripped' || fail "$b is not stripped: $(file -b "$root/usr/bin/$b")"
done
[ "$("$root/usr/bin/kestrel-convert" --version)" = "kestrel-convert $expected_version" ] ||
  fail "kestrel-convert --version: $("$root/usr/bin/kestrel-convert" --version)"
[ "$("$root/usr/bin/kestrel-thumbnail" --version)" = "kestrel-thumbnail $expected_version" ] ||
  fail "kestrel-thumbnail --version: $("$root/usr/bin/kestrel-thumbnail" --version)"
# No display at all: --version and --help must not need one.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
[ "$("${nodisplay[@]}" timeout 10 "$root/usr/bin/kestrel" --version)" = "kestrel $expected_version" ] ||
  fail "kestrel --version without a display"
"${nodisplay[@]}" timeout 10 "$root/usr/bin/kestrel" --help | grep -q '^Usage: kestrel' ||
  fail "kestrel --help without a display"
mkdir "$work/conv"
cp "$src/samples/cam1.h264" "$work/conv/"
if "$root/usr/bin/kestrel-convert" -q "$work/conv/cam1.h264"; then
  streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/conv/cam1.mp4" | sort | tr '\n' ' ')
  [ "$streams" = "aac h264 " ] || fail "converted MP4 has streams '$streams'"
  ffmpeg -v error -i "$work/conv/cam1.mp4" -f null - 2>"$work/decode.err" || fail "ffmpeg cannot decode the MP4"
  [ ! -s "$work/decode.err" ] || fail "ffmpeg decode errors: $(head -3 "$work/decode.err")"
else
  fail "the unpacked kestrel-convert did not convert samples/cam1.h264"
fi
pass "unpacked programs"

# Man pages: they render without warnings and carry every option of --help.
for b in kestrel kestrel-convert kestrel-thumbnail; do
  page=$root/usr/share/man/man1/$b.1.gz
  gzip -t "$page" || fail "$b.1.gz is not gzip"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l $b"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $b warns: $warnings"
  grep -q "^NAME" <<<"$text" || fail "man $b has no NAME"
  help=$("${nodisplay[@]}" "$root/usr/bin/$b" --help)
  for opt in $(grep -oE '(^|[ ,])--[a-z][-a-z]*' <<<"$help" | tr -d ' ,' | sort -u); do
    grep -qF -- "$opt" <<<"$text" || fail "man $b lacks $opt of its --help"
  done
done
pass "man pages"

# The command line's documents: its Chinese manual (man -L zh_CN), its messages, the README and
# the JSON Schemas of its output; Qt's Chinese texts recommended.
for f in ./usr/share/man/zh_CN/man1/kestrel-convert.1.gz ./usr/share/locale/zh_CN/LC_MESSAGES/kestrel-convert.mo \
  ./usr/share/doc/kestrel/README.md; do
  grep -qxF "$f" <<<"$listing" || fail "package lacks $f"
done
for kind in conversion info plan progress summary; do
  schema=$root/usr/share/doc/kestrel/schemas/$kind.schema.json
  python3 -c 'import json, sys, jsonschema; jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1])))' "$schema" ||
    fail "no valid schema $schema"
done
field Recommends | grep -qE '(^|, )qt6-translations-l10n(,|$)' || fail "Recommends lacks qt6-translations-l10n: $(field Recommends)"
zh=$(MANPATH=$root/usr/share/man LC_ALL=zh_CN.UTF-8 MANWIDTH=80 man -L zh_CN kestrel-convert 2>/dev/null)
grep -q '^退出状态' <<<"$zh" || fail "man -L zh_CN kestrel-convert is not the Chinese manual"
[ "$(LC_ALL=zh_CN.UTF-8 "$root/usr/bin/kestrel-convert" --bogus 2>&1 | head -1)" = "kestrel-convert: 无法识别的选项“--bogus”" ] ||
  fail "the installed kestrel-convert does not speak Chinese under zh_CN.UTF-8"
pass "command line documents and messages"

# MIME type in a private XDG data folder: a recording is ours by name and by content, a raw
# stream of the same extension is not.
xdg=$work/xdg
mkdir -p "$xdg/mime/packages" "$work/mime"
cp "$root/usr/share/mime/packages/kestrel.xml" "$xdg/mime/packages/"
XDG_DATA_DIRS=$xdg update-mime-database "$xdg/mime" || fail "update-mime-database"
ours=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$xdg/mime/packages/kestrel.xml" | head -1)
cp "$src/samples/cam1.h264" "$work/mime/recording.h264"
cp "$src/samples/cam2-h265-adpcm.h264" "$work/mime/RECORDING2.H264"
cp "$src/samples/cam1.h264" "$work/mime/recording-renamed.bin"
cp "$src/tests/data/testsrc-h264-320x240.264" "$work/mime/raw-h264.h264"
cp "$src/tests/data/testsrc-h265-320x240.265" "$work/mime/raw-h265.h264"
while read -r name want; do
  got=$(XDG_DATA_HOME=$xdg XDG_DATA_DIRS=$xdg gio info -a standard::content-type "$work/mime/$name" 2>/dev/null |
        sed -n 's/.*standard::content-type: //p')
  if [ "$want" = ours ]; then
    [ "$got" = "$ours" ] || fail "$name is '$got', not $ours"
  else
    [ -n "$got" ] && [ "$got" != "$ours" ] || fail "$name is '$got', a raw stream taken for a recording"
  fi
done <<CASES
recording.h264 ours
RECORDING2.H264 ours
recording-renamed.bin ours
raw-h264.h264 other
raw-h265.h264 other
CASES
pass "MIME type $ours"

# Thumbnailer: its entry names our type and runs the unpacked program, its fields substituted as
# file managers do, into a PNG that fits the size asked for.
entry=$root/usr/share/thumbnailers/kestrel.thumbnailer
[ "$(sed -n 's/^MimeType=//p' "$entry")" = "$ours;" ] || fail "thumbnailer entry is not for $ours"
[ -x "$root/usr/bin/$(sed -n 's/^TryExec=//p' "$entry")" ] || fail "thumbnailer TryExec names no packaged program"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
for rec in cam1.h264 cam2-h265-adpcm.h264; do
  for size in 128 256; do
    png=$work/thumb-$size.png
    rm -f "$png"
    read -ra argv <<<"$exec_line"
    for i in "${!argv[@]}"; do
      case ${argv[$i]} in
        %s) argv[$i]=$size ;; %i) argv[$i]=$src/samples/$rec ;; %o) argv[$i]=$png ;;
        %*) fail "thumbnailer Exec has field ${argv[$i]}" ;;
      esac
    done
    argv[0]=$root/usr/bin/${argv[0]}
    "${argv[@]}" || fail "thumbnailer Exec on $rec at $size failed"
    dims=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$png" 2>/dev/null)
    IFS=, read -r codec w h <<<"$dims"
    [ "$codec" = png ] && [ "$w" -le "$size" ] && [ "$h" -le "$size" ] && { [ "$w" = "$size" ] || [ "$h" = "$size" ]; } ||
      fail "thumbnail of $rec at $size is '$dims'"
  done
done
pass "thumbnailer entry"

# Desktop entry and metainfo.
desktop=$root/usr/share/applications/kestrel.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qxF "Exec=kestrel %F" "$desktop" || fail "desktop entry does not run kestrel %F"
grep -qE "^MimeType=(.*;)?$ours;" "$desktop" || fail "desktop entry does not list $ours"
main=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' |
       grep -cxE 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility')
[ "$main" = 1 ] || fail "desktop entry has $main main categories"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$work/as.txt" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/as.txt")"
grep -q '<caption>' "$root"/usr/share/metainfo/*.metainfo.xml || fail "metainfo screenshot has no caption"
pass "desktop entry and metainfo"

# The watched folder's service: the options file is a conffile, the unit runs the program on its
# instance's folder with the options of that file, and systemd-analyze accepts it.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qxF /etc/default/kestrel-watch ||
  fail "/etc/default/kestrel-watch is not a conffile"
unit=$root/lib/systemd/system/kestrel-watch@.service
grep -qxF 'EnvironmentFile=-/etc/default/kestrel-watch' "$unit" || fail "the unit does not read /etc/default/kestrel-watch"
grep -qxF 'ExecStart=/usr/bin/kestrel-convert --watch %f $KESTREL_WATCH_OPTIONS' "$unit" || fail "the unit's ExecStart"
grep -qE '^KESTREL_WATCH_OPTIONS=' "$root/etc/default/kestrel-watch" || fail "the options file sets no KESTREL_WATCH_OPTIONS"
if command -v systemd-analyze >/dev/null; then
  # An instance of the template, its program the unpacked one; verify reads the unit only.
  mkdir -p "$work/units" "$work/srv/cam"
  sed "s|/usr/bin/kestrel-convert|$root/usr/bin/kestrel-convert|" "$unit" >"$work/units/kestrel-watch@.service"
  instance=kestrel-watch@$(systemd-escape --path "$work/srv/cam").service
  ln -s kestrel-watch@.service "$work/units/$instance"
  # Silent too: a setting it ignores (a path that is not absolute) is only a warning.
  if ! SYSTEMD_UNIT_PATH=$work/units: systemd-analyze verify --man=no "$work/units/$instance" >"$work/verify.txt" 2>&1 ||
    [ -s "$work/verify.txt" ]; then
    fail "systemd-analyze verify $instance: $(cat "$work/verify.txt")"
  fi
else
  echo "skip: systemd-analyze verify (no systemd-analyze)"
fi
pass "watched folder service"

# Bash completion: options from --help, folders after -o, recordings and folders as paths.
mkdir -p "$work/comp/sub"
touch "$work/comp/a.h264" "$work/comp/B.H264" "$work/comp/c.mp4"
complete_words() {
  (cd "$work/comp" && PATH="$root/usr/bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _kestrel_convert
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$root/usr/share/bash-completion/completions/kestrel-convert" "$@")
}
while IFS='|' read -r words want; do
  read -ra argv <<<"$words"
  [ "${words: -1}" = " " ] && argv+=("")
  got=$(complete_words "${argv[@]}")
  [ "$got" = "$want" ] || fail "completion of '$words': '$got', expected '$want'"
done <<'CASES'
kestrel-convert --out|--output-dir 
kestrel-convert --no-p|--no-progress 
kestrel-convert -o |sub 
kestrel-convert --output-dir |sub 
kestrel-convert --watch |sub 
kestrel-convert -j |
kestrel-convert |B.H264 a.h264 sub 
kestrel-convert -r -- |B.H264 a.h264 sub 
CASES
pass "bash completion"

if [ "$failures" -ne 0 ]; then
  echo "check_package: $failures failure(s)" >&2
  exit 1
fi
echo "check_package: all passed"
