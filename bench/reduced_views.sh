#!/bin/sh
# Reduced views of the transcoder against vipsthumbnail and gdal_translate -r average, on the
# same image and the same core (taskset -c CORE, default 2): PNG, one-strip DEFLATE TIFF and
# baseline JPEG sources of an 8000 x 6000 picture, each reduced 1/2 to 1/64 into an uncompressed
# TIFF (so that the encoder of the output weighs little beside the reduction). Prints
# the median wall time of REPEAT runs (default 3) and the peak resident size of each tool; the
# last line is the one-strip TIFF at 1/4 against gdal_translate -outsize 25% 25%. The machine is
# shared: the figures are noisy. Several build folders may be given, each measured on the same
# inputs in the same run (for instance this branch and a build of main).
#
#   bench/reduced_views.sh [build folder ...]   (default build/release)
set -eu
[ $# -gt 0 ] || set -- build/release
CORE=${CORE:-2}
REPEAT=${REPEAT:-3}
for build in "$@"; do
    [ -x "$build/qn_lib_decodeService/morwick-worker" ] ||
        { echo "no worker in $build (cmake --build $build --target morwick-worker)"; exit 1; }
done
for tool in vips vipsthumbnail gdal_translate; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
WORK=$(mktemp -d /tmp/qn_reduced_XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

. "$(dirname "$0")/picture.sh"
picture 8000 6000 "$WORK/picture.v"
vips copy "$WORK/picture.v" "$WORK/picture.png"
vips copy "$WORK/picture.v" "$WORK/picture.jpg[Q=90,strip]"
vips copy "$WORK/picture.v" "$WORK/plain.tif"
gdal_translate -q -co COMPRESS=DEFLATE -co BLOCKYSIZE=6000 "$WORK/plain.tif" "$WORK/picture.tif"
rm -f "$WORK"/*.v "$WORK/plain.tif"

# Median seconds and the largest peak MB of REPEAT runs of the command.
measure() {
    : > "$WORK/runs"
    i=0
    while [ "$i" -lt "$REPEAT" ]; do
        /usr/bin/time -f '%e %M' -o "$WORK/time" taskset -c "$CORE" "$@" > /dev/null 2>&1 ||
            echo "failed: $*" >&2
        cat "$WORK/time" >> "$WORK/runs"
        i=$((i + 1))
    done
    sort -n "$WORK/runs" | awk '{t[NR] = $1; if ($2 > m) m = $2}
        END {printf " %7.2f %6.0f", t[int((NR + 1) / 2)], m / 1024}'
}

# The source reduced by each build's worker: ours BUILD... -- SOURCE MAG
ours() {
    image=$1
    mag=$2
    shift 2
    printf '{"image": "%s", "outputfile": "%s", "outputformat": "TIFF", "tiffcompression": "raw", "mag": %s}\n' \
        "$image" "$WORK/ours.tif" "$mag" > "$WORK/job.json"
    for build in "$@"; do measure "$build/qn_lib_decodeService/morwick-worker" transcoder "$WORK/job.json"; done
}

printf '%-13s' 'source factor'
for build in "$@"; do printf ' %14s' "$(basename "$(dirname "$build")")/$(basename "$build")"; done
printf ' %14s %14s   (median s, peak MB)\n' 'vips' 'gdal average'
for source in png tif jpg; do
    for factor in 2 4 8 16 32 64; do
        w=$((8000 / factor))
        h=$((6000 / factor))
        printf '%-6s %6s' "$source" "1/$factor"
        ours "$WORK/picture.$source" "$(awk -v f="$factor" 'BEGIN {printf "%.10g", 1 / f}')" "$@"
        measure vipsthumbnail "$WORK/picture.$source" --size "${w}x${h}" -o "$WORK/vips.tif"
        measure gdal_translate -q -r average -outsize "$w" "$h" "$WORK/picture.$source" \
            "$WORK/gdal.tif"
        printf '\n'
    done
done
printf '%-13s' 'tif 1/4 25%'
ours "$WORK/picture.tif" 0.25 "$@"
printf ' %14s' ''
measure gdal_translate -q -outsize 25% 25% "$WORK/picture.tif" "$WORK/gdal.tif"
printf '\n'
