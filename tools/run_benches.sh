#!/bin/sh
# Runs the benchmark programs of a build, as benchmarks.txt of the build
# folder lists them (each with its area, its folder under bench/, and whether
# it is long, and the arguments a long run gives it):
#   tools/run_benches.sh BUILD_DIR quick|long [AREA[:ARG,ARG...]]
# The quick ones run (`make bench`) or the long ones (`make bench-long`),
# with an area only that area's (under `make bench` its long ones when it has
# no quick one), given the arguments after the colon (bench_speed takes its
# figures' names: speed:outdoor,bus). Prints how long each took; fails if one
# fails.
set -u
build=$1
kind=$2
only=${3:-}
area=${only%%:*}
args=""
case $only in *:*) args=$(printf '%s' "${only#*:}" | tr ',' ' ') ;; esac

list="$build/benchmarks.txt"
if [ ! -r "$list" ]; then
  echo "run_benches: $list is missing: configure the build first" >&2
  exit 2
fi
if [ -n "$area" ] && ! grep -q "^$area " "$list"; then
  echo "run_benches: no benchmarks in area \"$area\"; the areas are: $(cut -d' ' -f1 "$list" | sort -u | tr '\n' ' ')" >&2
  exit 2
fi

# An area with only long benchmarks runs them under `make bench` too.
if [ -n "$area" ] && [ "$kind" = quick ] && ! grep -q "^$area quick " "$list"; then kind=long; fi

status=0
start=$(date +%s)
while read -r a k program given; do
  [ "$k" = "$kind" ] || continue
  [ -z "$area" ] || [ "$a" = "$area" ] || continue
  t0=$(date +%s)
  # shellcheck disable=SC2086
  "$build/$program" $given $args || { echo "run_benches: $program failed" >&2; status=1; }
  echo "  ($(basename "$program"): $(( $(date +%s) - t0 )) s)"
done < "$list"
echo "benchmarks: $(( $(date +%s) - start )) s in all, load average $(cut -d' ' -f1 /proc/loadavg)"
exit $status
