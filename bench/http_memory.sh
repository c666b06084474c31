#!/bin/sh
# Peak memory of the worker's HTTP server on 127.0.0.1 under 8 concurrent "/decode" requests of
# each kind: a release worker of 8 threads is started afresh for each kind, 8 requests are sent
# at once (curl, one each, 600 s at most) and the server's peak resident size (VmHWM) is printed
# beside its size before them. Inputs, made once from synthetic pictures: an 8000 x 6000 JPEG
# (turned and unturned views), a 6028 x 3391 JPEG and a 6000 x 6000 tiled DEFLATE GeoTIFF in UTM
# (tiles, 1/4 views, full views, reprojected 1/4 views). Several build folders may be given, each
# measured on the same inputs in the same run (for instance this branch and a build of main).
#
#   bench/http_memory.sh [build folder ...]   (default build/release)
set -eu
[ $# -gt 0 ] || set -- build/release
for build in "$@"; do
    [ -x "$build/qn_lib_decodeService/morwick-worker" ] ||
        { echo "no worker in $build (cmake --build $build --target morwick-worker)"; exit 1; }
done
WORK=$(mktemp -d /tmp/qn_memory_XXXXXX)
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A picture with some detail: three bands of Perlin noise of different cell sizes.
picture() {
    vips perlin "$WORK/a.v" "$1" "$2" --cell-size 97
    vips perlin "$WORK/b.v" "$1" "$2" --cell-size 31
    vips perlin "$WORK/c.v" "$1" "$2" --cell-size 211
    vips bandjoin "$WORK/a.v $WORK/b.v $WORK/c.v" "$WORK/p.v"
    vips linear "$WORK/p.v" "$3" 120 128 --uchar
    rm -f "$WORK/a.v" "$WORK/b.v" "$WORK/c.v" "$WORK/p.v"
}
picture 8000 6000 "$WORK/turn.v"
vips copy "$WORK/turn.v" "$WORK/turn.jpg[Q=90,subsample-mode=on,strip]"
picture 6028 3391 "$WORK/view.v"
vips copy "$WORK/view.v" "$WORK/view.jpg[Q=90,subsample-mode=on,strip]"
picture 6000 6000 "$WORK/geo.v"
vips copy "$WORK/geo.v" "$WORK/geo.tif"
gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
    -co COMPRESS=DEFLATE -a_srs EPSG:32633 -a_ullr 400000 5600000 460000 5540000 \
    "$WORK/geo.tif" "$WORK/map.tif"
rm -f "$WORK"/*.v "$WORK/geo.tif"

# kind|query; a tile's ",I,I" becomes request i's row and column (0 to 7).
KINDS="tile|image=$WORK/map.tif&outputformat=jpeg&tile=0,I,I
quarter_jpeg|image=$WORK/view.jpg&outputformat=png&mag=0.25
quarter_geotiff|image=$WORK/map.tif&outputformat=png&mag=0.25
full_jpeg|image=$WORK/view.jpg&outputformat=jpeg&mag=1
reprojected|image=$WORK/map.tif&outputformat=png&mag=0.25&crs=EPSG:4326
unturned|image=$WORK/turn.jpg&outputformat=jpeg&mag=1
turned|image=$WORK/turn.jpg&outputformat=jpeg&mag=1&rotate=90"

. "$(dirname "$0")/worker_server.sh"
kb() { awk -v key="$1" '$1 == key {print $2}' "/proc/$PID/status"; }

printf '%-18s' kind
for build in "$@"; do printf ' %28s' "$build"; done
printf '\n%-18s' ''
for build in "$@"; do printf ' %9s %9s %8s' 'peak MB' 'start MB' 'secs'; done
printf '\n'
echo "$KINDS" | while IFS='|' read -r kind query; do
    printf '%-18s' "$kind"
    for build in "$@"; do
        cp "$build/qn_lib_decodeService/morwick-worker" "$WORK/morwick-worker"
        echo "datadirectory = /usr/share" > "$WORK/morwick-worker.config"
        start_server
        start=$(kb VmRSS:)
        begin=$(date +%s.%N)
        pids=""
        for i in 1 2 3 4 5 6 7 8; do
            q=$(echo "$query" | sed "s/,I,I/,$((i - 1)),$((i - 1))/")
            curl -s -m 600 -o "$WORK/out$i" -w '%{http_code}\n' "http://127.0.0.1:$PORT/decode?$q" \
                > "$WORK/code$i" &
            pids="$pids $!"
        done
        for j in $pids; do wait "$j" 2>/dev/null || true; done
        end=$(date +%s.%N)
        peak=$(kb VmHWM:)
        bad=$(cat "$WORK"/code? | grep -vc '^200$' || true)
        exec 3>&-
        kill "$PID" 2>/dev/null || true
        wait "$PID" 2>/dev/null || true
        PID=""
        printf ' %9.0f %9.0f %8.2f' "$(echo "$peak / 1024" | bc -l)" "$(echo "$start / 1024" | bc -l)" \
            "$(echo "$end - $begin" | bc -l)"
        [ "$bad" = 0 ] || printf ' (%s not 200: %s)' "$bad" "$(head -c 200 "$WORK/out1")"
    done
    printf '\n'
done
