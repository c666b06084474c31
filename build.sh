#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds and runs what is asked:
#   ./build.sh test      sanitizer build (ASan + UBSan) and the whole test suite; QN_WERROR=ON
#                        in the environment makes warnings errors (CI sets it)
#   ./build.sh release   optimised build of the programs and benchmarks
#   ./build.sh bench     release build, then every benchmark
#   ./build.sh fuzz [s]  clang libFuzzer build, then each fuzz target for s seconds (default 30)
#   ./build.sh tsan [pattern]  clang ThreadSanitizer build (build/tsan) of the worker's, the
#                        codecs', the readers' and the writers' tests, over a oneTBB built with
#                        the sanitizer from Debian's source package, then the tests matching the
#                        ctest pattern (default: all of them); reports of GDAL's and, without
#                        that oneTBB, of oneTBB's own locking are suppressed by
#                        tools/tsan-suppressions.txt. Not part of CI.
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

# oneTBB's own synchronisation is invisible to the sanitizer unless oneTBB is built with it: its
# source package, fetched through a private apt list made from the machine's own sources, is
# built into $1. Returns non-zero when the source cannot be fetched or built.
build_tsan_tbb() {
    local prefix=$1 work=$1.work
    [ -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ] && return 0
    rm -rf "$work"
    mkdir -p "$work/apt/lists/partial" "$work/apt/sources" "$work/src"
    local src
    for src in /etc/apt/sources.list.d/*.sources; do
        [ -f "$src" ] && sed 's/^Types: deb$/Types: deb-src/' "$src" >"$work/apt/sources/$(basename "$src")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/apt/sources/main.list"
    fi
    local apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources"
        -o Dir::State::Lists="$work/apt/lists")
    apt-get "${apt[@]}" update -qq || return 1
    (cd "$work/src" && apt-get "${apt[@]}" source -qq onetbb) || return 1
    local tree
    tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    [ -n "$tree" ] || return 1
    CC=clang CXX=clang++ cmake -S "$tree" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBB_SANITIZE=thread \
        -DCMAKE_INSTALL_PREFIX="$prefix" || return 1
    cmake --build "$work/build" -j "$jobs" && cmake --install "$work/build" || return 1
    rm -rf "$work"
}

configure_and_build() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir"
}

# QN_JOBS in the environment bounds the parallel jobs of the builds and the tests.
jobs=${QN_JOBS:-$(nproc)}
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
            case "$name" in geotiff | iifd | tiff | tiff_range | jpeg | png | raw | format_detect) max_len=1048576 ;; esac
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
    tsan)
        tools/fetch-test-data.sh build/tsan/testdata
        tbb=()
        if build_tsan_tbb "$root/build/tsan/tbb"; then
            tbb=(-DTBB_DIR="$root/build/tsan/tbb/lib/cmake/TBB")
            export LD_LIBRARY_PATH="$root/build/tsan/tbb/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
        else
            echo "oneTBB's source could not be fetched or built: its own reports stay suppressed" >&2
        fi
        tsan_flags="-fsanitize=thread -fno-omit-frame-pointer -O1 -g1"
        CC=clang CXX=clang++ cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DQN_BUILD_BENCH=OFF -DQN_UNITY=ON "${tbb[@]}" \
            -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
            -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
        # The worker, the codecs of the container, the image readers and writers: the code that
        # runs on the worker's threads.
        targets=(test_decode_service morwick-worker test_ombrix_container
            test_ombrix_container_kernel test_ombrix_container_kernel_encode test_ombrix_reader
            test_ombrix_reader_qg2 test_ombrix_encoder test_formats_jpeg test_formats_jpeg_write
            test_formats_jpeg2000 test_formats_tiff test_formats_tiff_write test_formats_png_write
            test_formats_raw test_formats_gdal)
        cmake --build build/tsan -j "$jobs" --target "${targets[@]}"
        export TSAN_OPTIONS="suppressions=$root/tools/tsan-suppressions.txt halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
        # Targets not built here have only a placeholder test; the importer's export check reads
        # the plug-in, which this mode does not build.
        ctest --test-dir build/tsan --output-on-failure -j "$jobs" -E '_NOT_BUILT$|^importer\.Exports$' \
            ${2:+-R "$2"}
        ;;
    demo)
        configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF \
            -DQN_BUILD_BENCH=OFF
        tools/worker-demo.sh build/release/qn_lib_decodeService/morwick-worker \
            "${2:-examples/example.jpg}" build/demo
        ;;
    *)
        echo "usage: $0 [test|release|bench|fuzz [seconds]|tsan [pattern]|demo [image]]" >&2
        exit 2
        ;;
esac
