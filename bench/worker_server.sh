# Sourced by the loopback scripts. start_server [output] [options] starts "$WORK/morwick-worker"
# as a server on a free port of 127.0.0.1 with the options JSON given (default 8 threads), its
# commands on the fifo "$WORK/stdin" (held open on descriptor 3), its standard output into the
# file given (default /dev/null), and sets PORT and PID once it answers.
# need_workers BUILD...: stops unless every build folder holds a worker.
need_workers() {
    for build in "$@"; do
        [ -x "$build/qn_lib_decodeService/morwick-worker" ] ||
            { echo "no worker in $build (cmake --build $build --target morwick-worker)"; exit 1; }
    done
}
# make_work NAME: a fresh WORK folder, removed with the server still running when the script ends.
make_work() {
    WORK=$(mktemp -d "/tmp/qn_$1_XXXXXX")
    PID=""
    trap cleanup_work EXIT INT TERM
}
cleanup_work() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    rm -rf "$WORK"
}
start_server() {
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    rm -f "$WORK/stdin"
    mkfifo "$WORK/stdin"
    options=${2:-'{"threads":8}'}
    "$WORK/morwick-worker" server "$PORT" nope "$options" < "$WORK/stdin" > "${1:-/dev/null}" &
    PID=$!
    exec 3> "$WORK/stdin"
    i=0
    until curl -s -o /dev/null "http://127.0.0.1:$PORT/"; do
        i=$((i + 1)); [ $i -lt 200 ] || { echo "server did not start"; exit 1; }; sleep 0.05
    done
}
