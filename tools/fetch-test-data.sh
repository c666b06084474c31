#!/usr/bin/env bash
# Unpacks the Debian packages whose images the reader tests and benchmarks decode into a folder
# of the build tree (no install): tools/fetch-test-data.sh <folder> [package...]. A package
# already unpacked there is kept. Exits 0 even when a download fails: the tests that need the
# missing files skip.
set -uo pipefail
dest=${1:?folder}
shift
packages=("$@")
[ ${#packages[@]} -eq 0 ] && packages=(python3-skimage r-cran-stars r-cran-terra)
mkdir -p "$dest/debs"
for p in "${packages[@]}"; do
    [ -f "$dest/$p.done" ] && continue
    (cd "$dest/debs" && apt-get download -q "$p" >/dev/null 2>&1) ||
        { echo "fetch-test-data: cannot download $p" >&2; continue; }
    deb=$(ls "$dest"/debs/"${p}"_*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] && dpkg-deb -x "$deb" "$dest/root" && rm -f "$deb" && touch "$dest/$p.done"
done
exit 0
