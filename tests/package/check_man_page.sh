#!/usr/bin/env bash
# Checks kestrel-convert's manual in the build, in English and in Simplified Chinese: each renders,
# mentions every option of that language's --help and every exit status, and has the sections
# EXIT STATUS, EXAMPLES, OUTPUT (every JSON kind), CLIP NAMES and FILES. The English one renders
# without a warning.
# Usage: check_man_page.sh BUILD_DIR
set -uo pipefail
build=$1
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

check() {  # locale page section-names...
  local locale=$1 page=$2
  shift 2
  [ -f "$page" ] || { fail "no $page"; return; }
  local text help
  text=$(LC_ALL=$locale MANWIDTH=80 man -l "$page" 2>/dev/null) || fail "man -l $page"
  help=$(LC_ALL=$locale "$build/kestrel-convert" --help)
  for opt in $(grep -oE '(^|[ ,])--?[a-z0-9][-a-z]*' <<<"$help" | tr -d ' ,' | sort -u); do
    grep -qF -- "$opt" <<<"$text" || fail "$locale manual lacks $opt of its --help"
  done
  for section in "$@"; do
    grep -qx "$section" <<<"$text" || fail "$locale manual has no section $section"
  done
  # The statuses as the EXIT STATUS section (the first of those named) lists them.
  local statuses
  statuses=$(sed -n "/^$1\$/,/^[^ ]/p" <<<"$text")
  for status in 0 1 2 3 129 130 143; do
    grep -qE "^       ([0-9]+, )*$status(,|\$| )" <<<"$statuses" || fail "$locale manual's $1 lacks $status"
  done
  for kind in conversion info plan progress summary; do
    grep -qE "^       $kind( |\$)" <<<"$text" || fail "$locale manual's output lacks the kind $kind"
  done
  for word in _HHMMSS-HHMMSS .mmm -end schemas/KIND.schema.json .part kestrel-convert.mo; do
    grep -qF -- "$word" <<<"$text" || fail "$locale manual lacks $word"
  done
}

check C.UTF-8 "$build/man/kestrel-convert.1.gz" "EXIT STATUS" EXAMPLES OUTPUT "CLIP NAMES" FILES "SEE ALSO"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$build/man/kestrel-convert.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the English manual warns: $warnings"
check zh_CN.UTF-8 "$build/man/zh_CN/kestrel-convert.1.gz" 退出状态 示例 输出 片段命名 文件 参见
LC_ALL=zh_CN.UTF-8 MANWIDTH=80 man -l "$build/man/zh_CN/kestrel-convert.1.gz" 2>/dev/null |
  grep -qF 'kestrel-convert - 把监控录像文件（.h264）转换为 MP4 文件' || fail "the Chinese manual's NAME is not Chinese"

[ "$failures" -eq 0 ] && echo "ok: kestrel-convert's manual in English and Chinese"
exit $((failures > 0))
