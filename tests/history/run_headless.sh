#!/bin/sh
# scripts/run.sh on a machine without a desktop: the service it starts, the computer registered,
# the standard test in the terminal with its progress site by site, the table, the closing line.
# It runs in a network namespace of its own (its own loopback, so the service's usual port is
# free and nothing leaves the machine), with a seed of pages served on that loopback.
# Usage: run_headless.sh SOURCE_DIR BUILD_DIR
set -eu
SRC=$(cd "$1" && pwd)
if [ "${3:-}" != inside ]; then
  if [ ! -d "$SRC/build" ] || [ "$(cd "$2" && pwd)" != "$(cd "$SRC/build" && pwd)" ]; then
    echo "SKIP: scripts/run.sh starts the programs of $SRC/build, and this build is elsewhere"
    exit 77
  fi
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n sh "$0" "$1" "$2" inside
  fi
  exec unshare -rn sh "$0" "$1" "$2" inside
fi

ip link set lo up
T=$(mktemp -d)
PAGES=
cleanup() {
  if [ -n "$PAGES" ]; then kill "$PAGES" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT

# Two pages: one that takes a second and a half, one at once.
cat >"$T/pages.py" <<'PY'
import http.server, sys, time
class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        slow = self.path == "/slow"
        chunk = b"x" * 10000
        count = 30 if slow else 1
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(chunk) * count))
        self.end_headers()
        for _ in range(count):
            self.wfile.write(chunk)
            self.wfile.flush()
            if slow:
                time.sleep(0.05)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Pages).serve_forever()
PY
python3 "$T/pages.py" 18080 &
PAGES=$!
python3 - "$SRC/data/service-seed.json" "$T/seed.json" <<'PY'
import json, sys
seed = json.load(open(sys.argv[1]))
seed["sites"] = ["http://127.0.0.1:18080/slow", "http://127.0.0.1:18080/fast"]
json.dump(seed, open(sys.argv[2], "w"))
PY

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u VELOQUA_VIRTUAL_SCREEN HOME="$T/home" XDG_CONFIG_HOME="$T/config" \
  XDG_DATA_HOME="$T/data" VELOQUA_NO_SETUP=1 VELOQUA_SERVICE_SEED="$T/seed.json" \
  script -qfec "$SRC/scripts/run.sh" "$T/terminal" >/dev/null </dev/null || status=$?
# The terminal's text without carriage returns and the recorder's own first and last lines.
tr -d '\r' <"$T/terminal" | grep -v '^Script \(started\|done\) on ' | sed '/^$/d' >"$T/text"
cat "$T/text"
fail() {
  echo "FAIL: $1"
  exit 1
}
[ "$status" -eq 0 ] || fail "run.sh ended with status $status"
grep -q "No desktop found: the standard test runs here in the terminal." "$T/text" || fail "no word of the terminal run"
grep -q "registered with the central service at http://127.0.0.1:8177/" "$T/text" || fail "the computer was not registered"
grep -q '\[1/2\] [^ ]*127.0.0.1:18080/slow  300,000 Bytes' "$T/text" || fail "no progress line of the first site"
grep -q '\[2/2\] [^ ]*127.0.0.1:18080/fast  10,000 Bytes' "$T/text" || fail "no progress line of the second site"
grep -q "^Site  *Bytes  *Time (s)  *Speed" "$T/text" || fail "no results table"
grep -q "^Uploaded to the central service as test " "$T/text" || fail "the results were not uploaded"
[ "$(tail -n 1 "$T/text")" = "To see the window, run scripts/run.sh on a desktop, or VELOQUA_VIRTUAL_SCREEN=1 scripts/run.sh to start it on a virtual screen (Xvfb)." ] ||
  fail "the last line does not say how to see the window"
# The run is in the history.
XDG_CONFIG_HOME="$T/config" "$SRC/build/bin/veloqua-cli" --history --csv | grep -q ",standard," || fail "the run was not kept"
echo "PASS"
