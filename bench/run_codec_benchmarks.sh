#!/usr/bin/env bash
# Runs the codec benchmarks against OpenJPEG on a real photograph: the 5120 x 2880 "Altai"
# wallpaper of Debian's plasma-workspace-wallpapers, fetched with apt-get download into a
# temporary folder and unpacked there (nothing is installed).
#   bench/run_codec_benchmarks.sh [build folder] [threads]
set -euo pipefail
build=${1:-build/release}
threads=${2:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download plasma-workspace-wallpapers >/dev/null 2>&1 &&
    dpkg-deb -x plasma-workspace-wallpapers_*.deb unpacked)
photo="$work/unpacked/usr/share/wallpapers/Altai/contents/images/5120x2880.png"
[ -f "$photo" ] || { echo "no photograph at $photo" >&2; exit 1; }
for b in bench_qg3_decode bench_qg4_writer; do
    "$build/bench/$b" --image="$photo" --threads="$threads"
done
