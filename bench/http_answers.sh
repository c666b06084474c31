#!/bin/sh
# Peak memory of the worker's HTTP server on 127.0.0.1 while it answers large "/decode" views:
# full views of an 8000 x 6000 JPEG as TIFF (a 144 MB answer) and as Float32 TIFF (576 MB), sent
# by 8 or 32 clients at once (curl, 600 s at most each), and by 32 clients that read their answer
# at 4 MB/s. A release worker of 8 threads is started afresh for each kind; printed are its
# resident size before the requests, its peak (VmHWM), its size 2 s after the last answer (what
# it gave back) and the time the requests took. Several build folders may be given, each
# measured on the same input in the same run (for instance this branch and a build of main).
# Full views of a progressive JPEG as JPEG, by cached readers and by readers of their own,
# show what the server gives back after a burst of them. ONLY, a pattern of kinds, picks some.
#
#   [ONLY='tiff_8|progressive_8'] bench/http_answers.sh [build folder ...]   (default build/release)
set -eu
[ $# -gt 0 ] || set -- build/release
. "$(dirname "$0")/worker_server.sh"
need_workers "$@"
make_work answers

. "$(dirname "$0")/picture.sh"
picture 8000 6000 "$WORK/q.v"
vips copy "$WORK/q.v" "$WORK/full.jpg[Q=90,subsample-mode=on,strip]"
vips copy "$WORK/q.v" "$WORK/progressive.jpg[Q=90,interlace,strip]"
rm -f "$WORK"/*.v

# kind|clients|curl options|query
KINDS="tiff_8|8||image=$WORK/full.jpg&outputformat=tiff&mag=1
tiff_32|32||image=$WORK/full.jpg&outputformat=tiff&mag=1
float_8|8||image=$WORK/full.jpg&outputformat=tiff&mag=1&datatype=F32
float_32|32||image=$WORK/full.jpg&outputformat=tiff&mag=1&datatype=F32
tiff_slow_32|32|--limit-rate 4M|image=$WORK/full.jpg&outputformat=tiff&mag=1
progressive_8|8||image=$WORK/progressive.jpg&outputformat=jpeg&mag=1
progressive_uncached_8|8||image=$WORK/progressive.jpg&outputformat=jpeg&mag=1&cache-reader=false"

kb() { awk -v key="$1" '$1 == key {print $2}' "/proc/$PID/status"; }
mb() { printf '%9.0f' "$(echo "$1 / 1024" | bc -l)"; }

printf '%-22s' kind
for build in "$@"; do printf ' %38s' "$build"; done
printf '\n%-22s' ''
for build in "$@"; do printf ' %9s %9s %9s %8s' 'start MB' 'peak MB' 'after MB' 'secs'; done
printf '\n'
echo "$KINDS" | grep -E "^(${ONLY:-.*})[|]" | while IFS='|' read -r kind clients options query; do
    printf '%-22s' "$kind"
    for build in "$@"; do
        cp "$build/qn_lib_decodeService/morwick-worker" "$WORK/morwick-worker"
        echo "datadirectory = /usr/share" > "$WORK/morwick-worker.config"
        start_server
        start=$(kb VmRSS:)
        begin=$(date +%s.%N)
        pids=""
        i=0
        while [ $i -lt "$clients" ]; do
            i=$((i + 1))
            # shellcheck disable=SC2086
            curl -s -m 600 $options -o /dev/null -w '%{http_code} %{size_download}\n' \
                "http://127.0.0.1:$PORT/decode?$query" > "$WORK/code$i" &
            pids="$pids $!"
        done
        for j in $pids; do wait "$j" 2>/dev/null || true; done
        end=$(date +%s.%N)
        sleep 2
        after=$(kb VmRSS:)
        peak=$(kb VmHWM:)
        bad=$(cat "$WORK"/code* | grep -vc '^200 ' || true)
        sizes=$(cat "$WORK"/code* | sort -u | wc -l)
        rm -f "$WORK"/code*
        exec 3>&-
        kill "$PID" 2>/dev/null || true
        wait "$PID" 2>/dev/null || true
        PID=""
        printf ' %s %s %s %8.2f' "$(mb "$start")" "$(mb "$peak")" "$(mb "$after")" \
            "$(echo "$end - $begin" | bc -l)"
        [ "$bad" = 0 ] || printf ' (%s not 200)' "$bad"
        [ "$sizes" = 1 ] || printf ' (answers of %s sizes)' "$sizes"
    done
    printf '\n'
done
