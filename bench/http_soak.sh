#!/bin/sh
# Soak of the worker's HTTP server on 127.0.0.1: a release worker serves a QG4 and a tiled
# GeoTIFF made from one synthetic picture; wrk (64 kept-alive connections, 4 threads) cycles
# "/decode" tile URLs of
# levels 0 to 3 and each wrk thread stops after its share of RESPONSES answers (default
# 100000), bounded anyway by MAX_SECONDS (default 300). It prints the non-200 answers and socket
# errors (both should be 0), requests/s, p50/p99 and the worker's RSS each second; the RSS at
# the end should be within 10% of its value after the first tenth of the answers. The machine
# is shared: the figures are noisy.
#
#   bench/http_soak.sh [build folder, default build/release]
set -eu
BUILD=${1:-build/release}
RESPONSES=${RESPONSES:-100000}
MAX_SECONDS=${MAX_SECONDS:-300}
WORKER="$BUILD/qn_lib_decodeService/morwick-worker"
[ -x "$WORKER" ] || { echo "no worker at $WORKER (cmake --build $BUILD --target morwick-worker)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing"; exit 1; }

WORK=$(mktemp -d /tmp/qn_soak_XXXXXX)
PID=""
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
    [ -n "${SAMPLER:-}" ] && kill "$SAMPLER" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The picture, a JPEG of it, a lossless QG4 written by the worker's transcoder mode and a tiled
# GeoTIFF (256 x 256 tiles, deflate) written by GDAL.
python3 - "$WORK/in.ppm" <<'EOF'
import sys
w = h = 2048
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += bytes((x * 255 // w, y * 255 // h, (x * 7 + y * 13) % 251))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)
EOF
cjpeg -quality 90 -outfile "$WORK/in.jpg" "$WORK/in.ppm"
cp "$WORKER" "$WORK/morwick-worker"
echo "datadirectory = /usr/share" > "$WORK/morwick-worker.config"
printf '{"image":"%s","outputfile":"%s","outputformat":"ombrix","mag":1}' \
    "$WORK/in.jpg" "$WORK/in.qg4" > "$WORK/job.json"
"$WORK/morwick-worker" transcoder "$WORK/job.json" >/dev/null || { echo "QG4 not written"; exit 1; }
gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
    -co COMPRESS=DEFLATE -a_srs EPSG:4326 -a_ullr 10 50 12 48 "$WORK/in.ppm" "$WORK/in.tif"

. "$(dirname "$0")/worker_server.sh"
start_server "$WORK/stdout"

# The worker's RSS once a second.
( while kill -0 "$PID" 2>/dev/null; do
      awk '/VmRSS/ {print $2}' "/proc/$PID/status" 2>/dev/null; sleep 1
  done ) > "$WORK/rss" &
SAMPLER=$!

cat > "$WORK/soak.lua" <<EOF
local paths = {}
for _, image in ipairs({"$WORK/in.qg4", "$WORK/in.tif"}) do
  for level = 0, 3 do
    local n = math.max(1, 2048 / 512 / (2 ^ level))
    for row = 0, n - 1 do
      for column = 0, n - 1 do
        paths[#paths + 1] = "/decode?image=" .. image .. "&outputformat=jpeg&quality=85&tile=" ..
                            level .. "," .. row .. "," .. column
      end
    end
  end
end
local threads = {}
function setup(thread) table.insert(threads, thread) end
local share = math.ceil($RESPONSES / 4)
local count, at = 0, 0
function init(args) at = math.random(#paths) end
function request()
  at = at % #paths + 1
  return wrk.format("GET", paths[at])
end
function response(status, headers, body)
  count = count + 1
  if status ~= 200 then bad = (bad or 0) + 1 end
  if count >= share then wrk.thread:stop() end
end
function done(summary, latency, requests)
  local bad = 0
  for _, t in ipairs(threads) do bad = bad + (t:get("bad") or 0) end
  local e = summary.errors
  print(string.format("responses %d, non-200 %d, socket errors %d (connect %d read %d write %d timeout %d)",
        summary.requests, bad, e.connect + e.read + e.write + e.timeout, e.connect, e.read, e.write, e.timeout))
  print(string.format("requests/s %.0f, p50 %.2f ms, p99 %.2f ms",
        summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1e3, latency:percentile(99) / 1e3))
end
EOF
wrk -c 64 -t 4 -d "${MAX_SECONDS}s" --timeout 30s -s "$WORK/soak.lua" "http://127.0.0.1:$PORT" | tail -n 2

printf '\004\000\000\000quit' >&3
exec 3>&-
wait "$PID" || true
PID=""
kill "$SAMPLER" 2>/dev/null || true
echo "worker RSS (kB) each second:"
tr '\n' ' ' < "$WORK/rss"; echo
awk 'NR == 1 {n = 0} {v[NR] = $1} END {
    first = v[int(NR / 10) + 1]; last = v[NR];
    printf "RSS after the first tenth %d kB, at the end %d kB (%+.1f%%)\n", first, last, (last - first) * 100 / first }' "$WORK/rss"
