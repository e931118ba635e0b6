#!/usr/bin/env bash
# Every message of the command line has its Simplified Chinese form: extracted from the sources
# afresh, compared with the catalogue (msgcmp), checked by msgfmt, and each translation keeps the
# values ({1}, {2}, ...) of its English text.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xgettext --language=C++ --keyword=_ --keyword=N_ --keyword=P_:1,2 --from-code=UTF-8 --no-location \
  -o "$work/kestrel-convert.pot" "$here"/../cli/*.cpp
# msgcmp counts fuzzy and untranslated entries as missing.
msgcmp "$here/zh_CN.po" "$work/kestrel-convert.pot"
msgfmt --check -o "$work/zh_CN.mo" "$here/zh_CN.po"
# Nothing the sources no longer use.
unused=$(msgcomm --less-than=2 --unique "$here/zh_CN.po" "$work/kestrel-convert.pot" | grep -c '^msgid "[^"]' || true)
[ "$unused" -eq 0 ] || { echo "zh_CN.po has messages the sources no longer use" >&2; exit 1; }
python3 - "$here/zh_CN.po" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
bad = 0
for block in text.split("\n\n"):
    def strings(tag):
        m = re.search(r'^' + tag + r' ((?:".*"\n?)+)', block + "\n", re.M)
        return "".join(eval(s) for s in re.findall(r'"(?:[^"\\]|\\.)*"', m.group(1))) if m else None
    msgid = strings("msgid")
    msgstr = strings(r"msgstr(?:\[0\])?")
    if not msgid:
        continue
    if sorted(re.findall(r"\{\d\}", msgid)) != sorted(re.findall(r"\{\d\}", msgstr or "")):
        print("values differ:", repr(msgid), "->", repr(msgstr))
        bad += 1
sys.exit(1 if bad else 0)
PY
