#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds and runs what is asked:
#   ./build.sh test      sanitizer build (ASan + UBSan) and the whole test suite; QN_WERROR=ON
#                        in the environment makes warnings errors (CI sets it)
#   ./build.sh release   optimised build of the programs and benchmarks
#   ./build.sh bench     release build, then every benchmark
#   ./build.sh fuzz [s]  clang libFuzzer build, then each fuzz target for s seconds (default 30)
#   ./build.sh demo [image]  release build, then the worker converts the image (the bundled
#                        examples/example.jpg by default) to build/demo/example.qg4 and to a
#                        256-pixel PNG thumbnail, printing its progress, then serves the QG4
#                        on 127.0.0.1 (analytics off), fetches one tile into build/demo/tile.png
#                        and stops at Enter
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
        # The reader tests decode images of Debian packages, unpacked into the build tree.
        tools/fetch-test-data.sh build/test/testdata
        # The benchmarks are built by the release modes, which they are meant for. Unity batches
        # cut the CPU time of this cold build.
        configure_and_build build/test -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON \
            -DQN_BUILD_BENCH=OFF -DQN_UNITY=ON -DQN_WERROR="${QN_WERROR:-OFF}"
        ctest --test-dir build/test --output-on-failure -j "$jobs"
        ;;
    release)
        configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
        ;;
    bench)
        # The reader benchmark decodes wallpapers of Debian packages, unpacked into the build tree.
        tools/fetch-test-data.sh build/release/benchdata plasma-workspace-wallpapers mate-backgrounds
        configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
        for b in build/release/bench/bench_*; do [ -x "$b" ] && "$b"; done
        ;;
    fuzz)
        seconds=${2:-30}
        failed=()
        CC=clang CXX=clang++ cmake -S "$root" -B build/fuzz -G Ninja -DQN_FUZZ=ON \
            -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=OFF
        cmake --build build/fuzz --target qn_fuzz
        for f in build/fuzz/fuzz/fuzz_*; do
            [ -x "$f" ] || continue
            name=$(basename "$f"); name=${name#fuzz_}
            # Findings go to build/fuzz, the seed folders stay as committed.
            work=build/fuzz/corpus/$name
            mkdir -p "$work" build/fuzz/artifacts
            seeds=()
            [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
            # TIFF files carry their directories anywhere in the file and the image readers take
            # whole files, so their targets get inputs as large as a small real image; the others
            # read short texts and records.
            max_len=8192
            case "$name" in geotiff | iifd | tiff | jpeg | png | raw | format_detect) max_len=1048576 ;; esac
            echo "fuzzing $name for ${seconds}s"
            "$f" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
                -artifact_prefix=build/fuzz/artifacts/"$name"- "$work" "${seeds[@]}" ||
                failed+=("$name")
        done
        if [ ${#failed[@]} -gt 0 ]; then
            echo "fuzz findings (see build/fuzz/artifacts): ${failed[*]}" >&2
            exit 1
        fi
        ;;
    demo)
        configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF \
            -DQN_BUILD_BENCH=OFF
        tools/worker-demo.sh build/release/qn_lib_decodeService/morwick-worker \
            "${2:-examples/example.jpg}" build/demo
        ;;
    *)
        echo "usage: $0 [test|release|bench|fuzz [seconds]|demo [image]]" >&2
        exit 2
        ;;
esac
