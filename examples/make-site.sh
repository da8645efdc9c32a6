#!/usr/bin/env bash
# Builds the example site with already built programs:
#
#   examples/make-site.sh <bin-dir> <work-dir>
#
# Makes a fresh workspace <work-dir> (a folder this script made before is
# replaced; any other existing folder is refused), copies the settings, area
# list and templates into it, packs examples/snippets with tovekpack, applies
# the packet with tovek00 (answering its questions with Enter, that is "Yes
# Please."), creates the area folders of the site with the attachments and the
# shared files (stylesheet, img/), runs "tov2htm * /A /B" and prints the path
# of sources.htm as its last line.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <bin-dir> <work-dir>" >&2
  exit 2
fi
examples=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
work=$2
marker=.tov-example-workspace

for prog in tovekpack tovek00 tov2htm; do
  if [[ ! -x "$bin/$prog" ]]; then
    echo "*** $bin/$prog is missing: build the project first" >&2
    exit 1
  fi
done

if [[ -e "$work" ]]; then
  if [[ ! -f "$work/$marker" ]]; then
    echo "*** $work exists and was not made by this script; remove it or pick another folder" >&2
    exit 1
  fi
  rm -rf -- "$work"
fi
mkdir -p "$work"
touch "$work/$marker"
work=$(cd "$work" && pwd)

echo "== workspace $work"
cp "$examples/TOV2HTM.INI" "$examples/READER.INI" "$examples/AREAS.LST" "$work/"
cp "$examples"/templates/* "$work/"

echo "== tovekpack: packing $examples/snippets"
"$bin/tovekpack" "$examples/snippets" "$work"

echo "== tovek00: applying the packet"
cd "$work"
# Every question (missing folders, a new main table) is answered "Yes Please.",
# the first item of each question box, by Enter (a carriage return on a pipe).
set +e
printf '\r%.0s' {1..20} | "$bin/tovek00" > tovek00.log 2>&1
status=${PIPESTATUS[1]}
set -e
if [[ $status -ne 0 ]] || ! grep -q '^All done\.' tovek00.log; then
  cat tovek00.log >&2
  echo "*** tovek00 did not apply the packet (exit status $status)" >&2
  exit 1
fi
tail -n 3 tovek00.log | tr -d '\r'

echo "== site folders"
mkdir -p site
cp -R "$examples"/site/. site/
for area in "$examples"/snippets/*/; do
  id=$(sed -n 's/^[Ii][Dd][[:space:]]*:[[:space:]]*\([A-Za-z0-9_-]*\).*/\1/p' "$area/AREA.txt" | head -n 1)
  dir="site/$(echo "$id" | tr 'A-Z' 'a-z')"
  mkdir -p "$dir"
  # The list pages link a snippet's archive as <project>.zip in its area folder.
  for src in "$area"*.txt; do
    att=$(sed -n '/^[[:space:]]*$/q; s/^[Aa]ttachment[[:space:]]*:[[:space:]]*\([^[:space:]]*\).*/\1/p' "$src" | tr -d '\r')
    if [[ -n "$att" ]]; then
      cp "$area/$att" "$dir/$(echo "$att" | tr 'A-Z' 'a-z')"
    fi
  done
done

echo "== tov2htm * /A /B"
set +e
"$bin/tov2htm" '*' /A /B < /dev/null > tov2htm.log 2>&1
status=$?
set -e
if [[ $status -ne 0 || ! -f site/sources.htm ]]; then
  cat tov2htm.log >&2
  echo "*** tov2htm failed (exit status $status)" >&2
  exit 1
fi
tail -n 2 tov2htm.log | tr -d '\r'
echo "$work/site/sources.htm"
