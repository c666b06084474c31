#!/bin/sh
# Peak memory of the worker's HTTP server on 127.0.0.1 for each kind of request, at each
# `maxmemory` setting: a release worker of 8 threads is started afresh for each kind and setting,
# the kind's requests are sent at once (curl, 600 s each at most) and the server's peak resident
# size (VmHWM) is printed with the seconds taken and the answers that were not 200 (503s apart).
# Inputs, made once from synthetic pictures of W x H (default 8000 x 6000): a baseline and a
# progressive JPEG, an untiled JPEG 2000 (opj_compress's default: one tile), an interlaced
# 16-bit PNG of 3/4 the size, a one-strip DEFLATE TIFF, a 6028 x 3391 JPEG and a 6000 x 6000
# tiled DEFLATE GeoTIFF in UTM and a 60000 x 3000 one (reprojected at 1/4). Besides the
# concurrent kinds: 12 distinct progressive JPEGs and 12 distinct QG4s (the first build's
# transcoder writes them) one after another, 32 clients reading their answers at 2 MB/s, and a
# mix of all kinds from 32 clients for MIX_SECS seconds (default 180). Several build folders may be given, each measured
# on the same inputs in the same run (for instance this branch and a build of main).
#
# A server whose resident size passes STOP_MB (default 6000) is stopped there and its peak shown
# as ">STOP_MB", so that a kind the server does not bound cannot take a shared machine's memory.
#
#   [MEMORIES="134217728 268435456 1073741824"] [SIZE="8000 6000"] [MIX_SECS=180]
#   [STOP_MB=6000] [KINDS_ONLY=regex] bench/http_memory.sh [build folder ...]
#   (default build/release)
set -eu
[ $# -gt 0 ] || set -- build/release
. "$(dirname "$0")/worker_server.sh"
need_workers "$@"
MEMORIES=${MEMORIES:-"134217728 268435456 1073741824"}
SIZE=${SIZE:-"8000 6000"}
MIX_SECS=${MIX_SECS:-180}
STOP_MB=${STOP_MB:-6000}
KINDS_ONLY=${KINDS_ONLY:-.}
W=${SIZE% *}
H=${SIZE#* }
make_work memory

. "$(dirname "$0")/picture.sh"
picture "$W" "$H" "$WORK/turn.v"
vips copy "$WORK/turn.v" "$WORK/turn.jpg[Q=90,subsample-mode=on,strip]"
vips copy "$WORK/turn.v" "$WORK/prog.jpg[Q=90,subsample-mode=on,strip,interlace]"
vips copy "$WORK/turn.v" "$WORK/turn.tif"
gdal_translate -q -co COMPRESS=DEFLATE -co BLOCKYSIZE="$H" "$WORK/turn.tif" "$WORK/strip.tif"
gdal_translate -q -of PNM "$WORK/turn.tif" "$WORK/turn.ppm"
opj_compress -i "$WORK/turn.ppm" -o "$WORK/untiled.j2k" > /dev/null
rm -f "$WORK/turn.ppm" "$WORK/turn.tif"
vips resize "$WORK/turn.v" "$WORK/small.v" 0.75
vips linear "$WORK/small.v" "$WORK/deep.v" 257 0
vips cast "$WORK/deep.v" "$WORK/deep16.v" ushort
vips pngsave "$WORK/deep16.v" "$WORK/deep.png" --interlace --bitdepth 16
cp "$1/qn_lib_decodeService/morwick-worker" "$WORK/morwick-worker"
echo "datadirectory = /usr/share" > "$WORK/morwick-worker.config"
echo "{\"image\":\"$WORK/turn.jpg\",\"outputfile\":\"$WORK/turn.qg4\",\"outputformat\":\"ombrix\",\"mag\":1}" > "$WORK/qg4.json"
"$WORK/morwick-worker" transcoder "$WORK/qg4.json" > /dev/null
i=1
while [ $i -le 12 ]; do
    cp "$WORK/prog.jpg" "$WORK/distinct$i.jpg"
    cp "$WORK/turn.qg4" "$WORK/distinct$i.qg4"
    i=$((i + 1))
done
picture 6028 3391 "$WORK/view.v"
vips copy "$WORK/view.v" "$WORK/view.jpg[Q=90,subsample-mode=on,strip]"
picture 6000 6000 "$WORK/geo.v"
vips copy "$WORK/geo.v" "$WORK/geo.tif"
gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
    -co COMPRESS=DEFLATE -a_srs EPSG:32633 -a_ullr 400000 5600000 460000 5540000 \
    "$WORK/geo.tif" "$WORK/map.tif"
picture 60000 3000 "$WORK/wide.v"
vips copy "$WORK/wide.v" "$WORK/wide.tif"
gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
    -co COMPRESS=DEFLATE -a_srs EPSG:32633 -a_ullr 200000 5600000 800000 5570000 \
    "$WORK/wide.tif" "$WORK/widemap.tif"
rm -f "$WORK"/*.v "$WORK/geo.tif" "$WORK/wide.tif"

# kind|clients|curl options|target; a ",I,I" becomes client i's row and column, a "#I" its
# number (1 to 12). The two last kinds are run their own way below.
KINDS="tile|8||decode?image=$WORK/map.tif&outputformat=jpeg&tile=0,I,I
quarter_jpeg|8||decode?image=$WORK/view.jpg&outputformat=png&mag=0.25
quarter_geotiff|8||decode?image=$WORK/map.tif&outputformat=png&mag=0.25
full_jpeg|8||decode?image=$WORK/view.jpg&outputformat=jpeg&mag=1
reprojected|8||decode?image=$WORK/map.tif&outputformat=png&mag=0.25&crs=EPSG:4326
reprojected_wide|8||decode?image=$WORK/widemap.tif&outputformat=png&mag=0.25&crs=EPSG:4326
unturned|8||decode?image=$WORK/turn.jpg&outputformat=jpeg&mag=1
turned|8||decode?image=$WORK/turn.jpg&outputformat=jpeg&mag=1&rotate=90
float_tiff|8||decode?image=$WORK/turn.jpg&outputformat=tiff&datatype=F32&mag=1
float_tiff_32|32||decode?image=$WORK/turn.jpg&outputformat=tiff&datatype=F32&mag=1
full_tiff|8||decode?image=$WORK/turn.jpg&outputformat=tiff&mag=1
full_tiff_32|32||decode?image=$WORK/turn.jpg&outputformat=tiff&mag=1
slow_readers|32|--limit-rate 2M|decode?image=$WORK/turn.jpg&outputformat=tiff&mag=1
untiled_j2k|8||decode?image=$WORK/untiled.j2k&outputformat=jpeg&mag=1
untiled_j2k_32|32||decode?image=$WORK/untiled.j2k&outputformat=jpeg&mag=1
progressive_info|8||info?image=$WORK/prog.jpg
progressive_tiles|8||decode?image=$WORK/prog.jpg&outputformat=jpeg&tile=0,I,I
progressive_full|8||decode?image=$WORK/prog.jpg&outputformat=jpeg&mag=1
progressive_quarter|8||decode?image=$WORK/prog.jpg&outputformat=png&mag=0.25
progressive_turned|8||decode?image=$WORK/prog.jpg&outputformat=jpeg&mag=1&rotate=90
png16_full|8||decode?image=$WORK/deep.png&outputformat=jpeg&mag=1
png16_full_32|32||decode?image=$WORK/deep.png&outputformat=jpeg&mag=1
one_strip_quarter|8||decode?image=$WORK/strip.tif&outputformat=png&mag=0.25
distinct_12|1||decode?image=$WORK/distinctI.jpg&outputformat=png&mag=0.25
distinct_qg4_12|1||decode?image=$WORK/distinctI.qg4&outputformat=png&mag=0.25
mix_32|32||mix"

kb() { awk -v key="$1" '$1 == key {print $2}' "/proc/$PID/status"; }

# One request of client $1: its target and curl options from $2 and $3, its code into code$1.
request() {
    t=$(echo "$2" | sed "s/,I,I/,$(($1 % 8)),$(($1 % 8))/; s/distinctI/distinct$1/")
    # shellcheck disable=SC2086
    curl -s -m 600 $3 -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$PORT/$t" >> "$WORK/code$1"
}
MIXED=$(echo "$KINDS" | grep -v '^mix_32\|^distinct_')
MIXED_COUNT=$(echo "$MIXED" | wc -l)
# Client $1 of the mix: every kind but the mix in turn, from its own place, until $2.
mixer() {
    n=$1
    while [ "$(date +%s)" -lt "$2" ]; do
        line=$(echo "$MIXED" | sed -n "$((n % MIXED_COUNT + 1))p")
        opts=$(echo "$line" | cut -d'|' -f3)
        target=$(echo "$line" | cut -d'|' -f4)
        request "$1" "$target" "$opts"
        n=$((n + 1))
    done
}

printf '%-20s' kind
for build in "$@"; do for m in $MEMORIES; do printf ' %26s' "$(basename "$build") M=$((m >> 20))MB"; done; done
printf '\n%-20s' ''
for build in "$@"; do for m in $MEMORIES; do printf ' %8s %7s %9s' 'peak MB' 'secs' '503/bad'; done; done
printf '\n'
echo "$KINDS" | grep -E "^($KINDS_ONLY)" | while IFS='|' read -r kind clients opts target; do
    printf '%-20s' "$kind"
    for build in "$@"; do
        for memory in $MEMORIES; do
            # Renamed over the last one, which may still be ending.
            cp "$build/qn_lib_decodeService/morwick-worker" "$WORK/morwick-worker.new"
            mv -f "$WORK/morwick-worker.new" "$WORK/morwick-worker"
            echo "datadirectory = /usr/share" > "$WORK/morwick-worker.config"
            start_server /dev/null "{\"threads\":8,\"maxmemory\":$memory}"
            rm -f "$WORK"/code* "$WORK/capped"
            begin=$(date +%s.%N)
            pids=""
            if [ "${kind#distinct_}" != "$kind" ]; then
                i=1
                while [ $i -le 12 ]; do request $i "$target" "$opts"; i=$((i + 1)); done
            else
                end=$(($(date +%s) + MIX_SECS))
                i=1
                while [ $i -le "$clients" ]; do
                    if [ "$target" = mix ]; then mixer $i $end & else request $i "$target" "$opts" & fi
                    pids="$pids $!"
                    i=$((i + 1))
                done
            fi
            # Stops the server once it passes the cap; the requests then end at once.
            (while kill -0 "$PID" 2>/dev/null; do
                rss=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$PID/status" 2>/dev/null || echo 0)
                if [ "${rss:-0}" -gt $((STOP_MB * 1024)) ]; then
                    touch "$WORK/capped"; kill "$PID"; break
                fi
                sleep 0.2
            done) &
            watch=$!
            for j in $pids; do wait "$j" 2>/dev/null || true; done
            done_at=$(date +%s.%N)
            peak=$(kb VmHWM: 2>/dev/null || echo $((STOP_MB * 1024)))
            busy=$(cat "$WORK"/code* | grep -c '^503$' || true)
            bad=$(cat "$WORK"/code* | grep -v '^503$' | grep -vc '^200$' || true)
            exec 3>&-
            kill "$PID" 2>/dev/null || true
            wait "$PID" 2>/dev/null || true
            kill "$watch" 2>/dev/null || true
            wait "$watch" 2>/dev/null || true
            PID=""
            if [ -e "$WORK/capped" ]; then
                printf ' %8s %7.1f %9s' ">$STOP_MB" "$(echo "$done_at - $begin" | bc -l)" "$busy/$bad"
            else
                printf ' %8.0f %7.1f %9s' "$(echo "$peak / 1024" | bc -l)" \
                    "$(echo "$done_at - $begin" | bc -l)" "$busy/$bad"
            fi
        done
    done
    printf '\n'
done
