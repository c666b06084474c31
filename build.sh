#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds and runs what is asked:
#   ./build.sh test      sanitizer build (ASan + UBSan) and the whole test suite
#   ./build.sh release   optimised build of the programs and benchmarks
#   ./build.sh bench     release build, then every benchmark
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
mode=${1:-test}

install_packages() {
    local wanted missing=()
    wanted=$(grep -v '^\s*#' tools/debian-packages.txt | grep -v '^\s*$')
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir"
}

jobs=$(nproc)
install_packages
case "$mode" in
    test)
        configure_and_build build/test -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON
        ctest --test-dir build/test --output-on-failure -j "$jobs"
        ;;
    release)
        configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
        ;;
    bench)
        configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
        for b in build/release/bench/bench_*; do [ -x "$b" ] && "$b"; done
        ;;
    *)
        echo "usage: $0 [test|release|bench]" >&2
        exit 2
        ;;
esac
