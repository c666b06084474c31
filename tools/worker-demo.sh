#!/usr/bin/env bash
# Runs the worker on one image: a QG4 file and a 256-pixel PNG thumbnail, with the worker's
# progress messages printed as they arrive; then serves the QG4 on 127.0.0.1 (analytics off),
# fetches one "/decode" tile into tile.png and stops at Enter.
#   tools/worker-demo.sh <morwick-worker> <image> <output folder>
set -euo pipefail
worker=$1 image=$2 out=$3
mkdir -p "$out"
image=$(realpath "$image")
out=$(realpath "$out")
name=$(basename "${image%.*}")

# Prints each length-prefixed message of the worker's standard output on a line of its own.
show_messages() {
    python3 -c '
import struct, sys, json
data = sys.stdin.buffer
while True:
    head = data.read(4)
    if len(head) < 4: break
    body = json.loads(data.read(struct.unpack("=I", head)[0]))
    if body["type"] == "progress":
        print("  %3d%%" % int(body["complete"] * 100), flush=True)
    else:
        print("  " + json.dumps(body), flush=True)
        sys.exit(0 if body["type"] in ("success", "canceled") else 1)
'
}

run_job() {
    local job=$1 label=$2
    echo "$label"
    printf '%s' "$job" >"$out/job.json"
    "$worker" transcoder "$out/job.json" | show_messages
}

q() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

run_job "{\"image\": $(q "$image"), \"outputfile\": $(q "$out/$name.qg4"), \"outputformat\": \"ombrix\", \"mag\": 1}" \
    "converting $image to $out/$name.qg4"
run_job "{\"image\": $(q "$image"), \"outputfile\": $(q "$out/$name-thumbnail.png"), \"outputformat\": \"png\", \"size\": 256}" \
    "making the 256-pixel thumbnail $out/$name-thumbnail.png"
rm -f "$out/job.json"

# Server mode on the QG4, analytics off: one tile fetched with curl, then served until Enter.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fifo="$out/server-input"
rm -f "$fifo"
mkfifo "$fifo"
"$worker" server "$port" nope '{}' <"$fifo" | show_messages &
server=$!
exec 3>"$fifo"
url="http://127.0.0.1:$port/decode?image=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$out/$name.qg4")&tile=0,0,0&outputformat=png"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
echo "serving on 127.0.0.1:$port; a tile: $url"
curl -sf -o "$out/tile.png" "$url" && echo "fetched $out/tile.png"
if [ -t 0 ]; then read -r -p "press Enter to stop the server " _; fi
printf '\004\000\000\000quit' >&3
exec 3>&-
wait "$server"
rm -f "$fifo"
