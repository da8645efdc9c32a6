#!/bin/sh
# Side-by-side run of bench/engine_bench.cc against an earlier commit's
# engine (default 00f94df): the same benchmark source is built in a git
# worktree of that commit under /tmp and in this tree (preset bench), then
# both programs run in turns, ROUNDS times (default 3), and the ratios of
# this tree's figures to the earlier ones are printed (median of the rounds).
#
#   bench/engine_compare.sh [ROUNDS] [BENCHMARK_FILTER]
set -eu
rounds=${1:-3}
filter=${2:-.}
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
base=${BASE_COMMIT:-00f94df}
wt=/tmp/tov-engine-compare-$base
if [ ! -d "$wt" ]; then
  git -C "$root" worktree add --detach "$wt" "$base" >/dev/null
fi
cp "$root/bench/engine_bench.cc" "$wt/bench/engine_bench.cc"
# The benchmark takes the tables' layout from a header-only file that older
# trees lack.
[ -f "$wt/src/base/layout.h" ] || cp "$root/src/base/layout.h" "$wt/src/base/layout.h"
# Before the work areas had a folder of their own, their header was in the
# engine's.
if [ ! -f "$wt/src/workarea/dbapi.h" ]; then
  sed -i 's#"workarea/dbapi.h"#"engine/dbapi.h"#' "$wt/bench/engine_bench.cc"
fi
# The earlier engine may predate shared use (SetRecoveryOnOpen): the
# benchmark then skips its reader runs.
flags=
launcher=
if command -v ccache >/dev/null; then launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
if ! grep -q SetRecoveryOnOpen "$wt/src/engine/dbapi.h"; then
  flags=-DTOV_ENGINE_WITHOUT_SHARED_USE
fi
(cd "$wt" && cmake --preset bench $launcher -DCMAKE_CXX_FLAGS="$flags" >/dev/null &&
  cmake --build --preset bench --target engine_bench >/dev/null)
(cd "$root" && cmake --preset bench $launcher >/dev/null &&
  cmake --build --preset bench --target engine_bench >/dev/null)
out=$(mktemp -d)
i=1
while [ "$i" -le "$rounds" ]; do
  "$wt/build-bench/bin/engine_bench" --benchmark_filter="$filter" --benchmark_format=json >"$out/old$i.json"
  "$root/build-bench/bin/engine_bench" --benchmark_filter="$filter" --benchmark_format=json >"$out/new$i.json"
  i=$((i + 1))
done
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
def load(kind):
    runs = []
    for i in range(1, rounds + 1):
        with open('%s/%s%d.json' % (out, kind, i)) as f:
            runs.append({b['name']: b for b in json.load(f)['benchmarks']})
    return runs
old, new = load('old'), load('new')
higher_better = {'appends_per_sec', 'seeks_per_sec'}
print('%-58s %-22s %12s %12s %8s' % ('benchmark', 'figure', 'before', 'now', 'ratio'))
for name in new[0]:
    for key in ('appends_per_sec', 'last10k_over_first10k', 'seeks_per_sec', 'pages_512'):
        if key not in new[0][name] or key not in old[0].get(name, {}) or old[0][name].get('error_occurred'):
            continue
        a = statistics.median(r[name][key] for r in old)
        b = statistics.median(r[name][key] for r in new)
        ratio = b / a if a else float('nan')
        print('%-58s %-22s %12.1f %12.1f %7.2fx' % (name, key, a, b, ratio))
PY
rm -rf "$out"
