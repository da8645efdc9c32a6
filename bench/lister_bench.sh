#!/bin/sh
# Lister benchmark: generates sites of 5,000 and 20,000 snippets (texts of
# 1 to 20 KB, 20 areas), runs `tov2htm * /A /B` on each and, in the same run,
# `cp -r` of the written site; prints the time ratio (lister / copy) and the
# peak resident memory of the lister for both sizes (flat memory: the two
# peaks should be about equal).
#
# usage: bench/lister_bench.sh [build-dir]   (default: build-bench)
# Needs /usr/bin/time (Debian package "time").
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
if [ ! -x /usr/bin/time ]; then
  echo "lister_bench: /usr/bin/time is missing (apt-get install time)" >&2
  exit 1
fi
if [ -z "${TOV2HTM:-}" ] || [ -z "${MAKE_BASE:-}" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOV_BUILD_TESTS=OFF \
    -DTOV_BUILD_BENCH=ON >/dev/null
  ninja -C "$build" -j2 tov2htm lister_make_base >/dev/null
fi
lister=${TOV2HTM:-$build/bin/tov2htm}
make_base=${MAKE_BASE:-$build/bin/lister_make_base}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { awk '/Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0;
  for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$1"; }
rss() { awk '/Maximum resident set size/ { print $NF }' "$1"; }

for n in 5000 20000; do
  dir=$work/site$n
  "$make_base" "$dir" "$n" 20
  (cd "$dir" && /usr/bin/time -v "$lister" '*' /A /B >/dev/null 2>"$work/lister$n.time" </dev/null) ||
    { cat "$work/lister$n.time"; exit 1; }
  /usr/bin/time -v cp -r "$dir/www" "$dir/www-copy" 2>"$work/copy$n.time"
  pages=$(find "$dir/www" -type f | wc -l)
  bytes=$(du -sk "$dir/www" | awk '{ print $1 }')
  tl=$(seconds "$work/lister$n.time")
  tc=$(seconds "$work/copy$n.time")
  awk -v n="$n" -v p="$pages" -v k="$bytes" -v tl="$tl" -v tc="$tc" -v r="$(rss "$work/lister$n.time")" 'BEGIN {
    if (tc <= 0) tc = 0.01
    printf "%6d snippets: %6d pages, %7d KB; tov2htm %.2f s, cp -r %.2f s, ratio %.2fx (target <= 1.5x); tov2htm peak RSS %d KB\n",
      n, p, k, tl, tc, tl / tc, r }'
  rm -rf "$dir"
done
