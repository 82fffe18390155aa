#!/usr/bin/env bash
# Runs every fuzz target built in a build folder for a bounded number of inputs, each from its
# seed corpus under corpus/<name> (ubx_fuzz: corpus/ubx). Fails when a target finds anything;
# the input that did it is kept under <build-dir>/fuzz-findings/<name>/.
#
#   tests/fuzz/run-fuzzers.sh build/fuzz 20000
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <runs-per-target>" >&2
  exit 2
fi
build=$1
runs=$2
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t targets < <(find "$build" -type f -name '*_fuzz' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build (configure and build the fuzz preset first)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  findings="$build/fuzz-findings/$name"
  mkdir -p "$work/$name" "$findings"
  # New inputs go to the first folder, so the checked-in seeds stay as they are.
  corpora=("$work/$name")
  if [ -d "$here/corpus/$name" ]; then
    corpora+=("$here/corpus/$name")
  fi
  log="$work/$name.log"
  if "$target" -runs="$runs" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${executed:-?} inputs, no finding"
  else
    echo "$name: FINDING (log below; inputs in $findings)" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
done
exit $status
