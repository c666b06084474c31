#!/usr/bin/env bash
# Runs the codec benchmarks against OpenJPEG on real photographs of more than 18 Mpixel. The
# wallpaper packages hold none that large, so two are made by joining real photographs with
# vips: the 5640 × 3172 "Elephants" photograph of mate-backgrounds above its mirror image
# (5640 × 6344, a size that is not a multiple of the subblock), and the 5120 × 2880 "Altai" and
# "MilkyWay" photographs of plasma-workspace-wallpapers one above the other (5120 × 5760). The
# packages come from the build's benchdata folder when it has them, else from apt-get download
# into a temporary folder (nothing is installed).
#   bench/run_codec_benchmarks.sh [build folder] [threads]
set -euo pipefail
build=${1:-build/release}
threads=${2:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$build/benchdata/root"
if [ ! -d "$root/usr/share/wallpapers" ] || [ ! -d "$root/usr/share/backgrounds/mate" ]; then
    root="$work/unpacked"
    (cd "$work" && apt-get download plasma-workspace-wallpapers mate-backgrounds >/dev/null 2>&1 &&
        for deb in ./*.deb; do dpkg-deb -x "$deb" unpacked; done)
fi
elephants="$root/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
altai="$root/usr/share/wallpapers/Altai/contents/images/5120x2880.png"
milkyway="$root/usr/share/wallpapers/MilkyWay/contents/images/5120x2880.png"
for f in "$elephants" "$altai" "$milkyway"; do
    [ -f "$f" ] || { echo "no photograph at $f" >&2; exit 1; }
done
vips copy "$elephants" "$work/e.tif"
vips flip "$work/e.tif" "$work/ef.tif" vertical
vips arrayjoin "$work/e.tif $work/ef.tif" "$work/elephants_5640x6344.tif" --across 1
vips arrayjoin "$altai $milkyway" "$work/altai_milkyway_5120x5760.tif" --across 1
for photo in "$work/elephants_5640x6344.tif" "$work/altai_milkyway_5120x5760.tif"; do
    uptime
    # Ours and OpenJPEG's runs alternate, so a change of the machine's load meets both.
    "$build/bench/bench_qg3_decode" --image="$photo" --threads="$threads" \
        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true
    "$build/bench/bench_qg4_writer" --image="$photo" --threads="$threads"
done
