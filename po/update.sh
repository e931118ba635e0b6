#!/usr/bin/env bash
# Extracts the command line's messages into kestrel-convert.pot and merges them into each
# catalogue; a translator then fills in what msgmerge marks as new or fuzzy.
set -euo pipefail
cd "$(dirname "$0")"
xgettext --language=C++ --keyword=_ --keyword=N_ --keyword=P_:1,2 --from-code=UTF-8 --package-name=kestrel \
  --no-location --sort-output -o kestrel-convert.pot ../cli/*.cpp
for po in *.po; do msgmerge --quiet --update --backup=none --no-location --sort-output "$po" kestrel-convert.pot; done
