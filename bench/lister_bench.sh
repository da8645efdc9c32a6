#!/bin/sh
# Lister benchmark: generates sites of 5,000 and 20,000 snippets (texts of
# 1 to 20 KB, 20 areas), runs `tov2htm * /A /B` on each and, in the same run,
# `cp -r` of the written site; prints the time ratio (lister / copy) and the
# peak resident memory of the lister for both sizes (flat memory: the two
# peaks should be about equal). Then, on a 20,000-snippet base with search,
# what's new and change-only writes switched on: a first run and a second
# run over the unchanged base, side by side (time ratio, files the second
# run wrote), the search index's share of the site's bytes and, when
# chromium is installed, the query times measured in the browser.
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
    printf "%6d snippets: %6d pages, %7d KB; tov2htm %.2f s, cp -r %.2f s, ratio %.2fx; tov2htm peak RSS %d KB\n",
      n, p, k, tl, tc, tl / tc, r }'
  rm -rf "$dir"
done

dir=$work/extras
"$make_base" "$dir" 20000 20
printf 'Search = Yes\r\nWhatsNew = Yes\r\nChangedOnly = Yes\r\n' >> "$dir/TOV2HTM.INI"
for run in 1 2; do
  (cd "$dir" && /usr/bin/time -v "$lister" '*' /A /B >"$work/extras$run.out" 2>"$work/extras$run.time" \
    </dev/null) || { cat "$work/extras$run.time"; exit 1; }
done
site=$(find "$dir/www" -type f ! -name tov2htm.lst -printf '%s\n' | awk '{ s += $1 } END { print s }')
index=$(stat -c %s "$dir/www/srchidx.js")
awk -v t1="$(seconds "$work/extras1.time")" -v t2="$(seconds "$work/extras2.time")" \
    -v w="$(sed -n 's/.*Pages written: \([0-9]*\).*/\1/p' "$work/extras2.out")" \
    -v site="$site" -v idx="$index" 'BEGIN {
  if (t1 <= 0) t1 = 0.01
  printf " 20000 snippets, search + what'"'"'s new + changed-only: first run %.2f s, unchanged re-run %.2f s (%s files written), ratio %.2fx\n",
    t1, t2, w, t2 / t1
  printf "        search index %d bytes of %d site bytes: %.2f%%\n", idx, site, 100 * idx / site }'
if command -v chromium >/dev/null 2>&1; then
  /usr/bin/python3 "$src/tests/lister/search_browser_test.py" --bench "$dir/www" | tail -n 2
fi
rm -rf "$dir"
