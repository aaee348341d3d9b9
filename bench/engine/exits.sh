#!/bin/bash
# Many short veloqua-cli runs with the system engine under load, to see that every one ends with
# its own exit status: a page and a few images over http and https from a local nginx, RUNS runs
# on PARALLEL workers beside as many busy loops. Prints how many runs ended with each status;
# any status other than 0 (a signal shows as 128 + its number) is listed with its stderr.
#
#   bench/engine/exits.sh [BUILD_DIR] [RUNS]      (build, 2000; PARALLEL=2)
set -euo pipefail
. "$(dirname "$0")/nginx.sh"
BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-2000}
PARALLEL=${PARALLEL:-2}
CLI=$BUILD/bin/veloqua-cli
command -v nginx >/dev/null || { echo "nginx is needed (scripts/deps.sh test)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is needed (scripts/deps.sh)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed (scripts/deps.sh test)" >&2; exit 1; }

WORK=$(mktemp -d)
NGINX_PID=
LOAD_PIDS=()
cleanup() {
  for p in "${LOAD_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

mkdir -p "$WORK/www" "$WORK/home"
{
  echo "<html><body>"
  for i in 1 2 3 4 5; do head -c $((i * 3000)) /dev/zero > "$WORK/www/i$i.png"; echo "<img src=\"i$i.png\">"; done
  echo "</body></html>"
} > "$WORK/www/index.html"
make_local_ca "$WORK" "Veloqua exits CA"
PORT=$((20000 + RANDOM % 20000))
TLS_PORT=$((PORT + 1))
write_nginx_conf "$WORK" "127.0.0.1:$PORT" "keepalive_timeout 0;
  server { listen 127.0.0.1:$TLS_PORT ssl; ssl_certificate $WORK/server.pem; ssl_certificate_key $WORK/server.key; root $WORK/www; }"
nginx -c "$WORK/nginx.conf" -p "$WORK" &
NGINX_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done

export XDG_CONFIG_HOME="$WORK/home" QT_QPA_PLATFORM=offscreen SSL_CERT_FILE="$WORK/ca.pem"
for _ in $(seq "$PARALLEL"); do (while :; do :; done) & LOAD_PIDS+=($!); done

worker() {
  local w=$1 n=$2 i rc
  for i in $(seq "$n"); do
    rc=0
    "$CLI" --engine system --parsing 2 --json "http://127.0.0.1:$PORT/" "https://127.0.0.1:$TLS_PORT/" \
      >/dev/null 2>"$WORK/err.$w" || rc=$?
    echo "$rc"
    [ "$rc" = 0 ] || { echo "run $i of worker $w: status $rc: $(head -c 400 "$WORK/err.$w")" >> "$WORK/abnormal"; }
  done
}
PIDS=()
for w in $(seq "$PARALLEL"); do
  worker "$w" $(( (RUNS + PARALLEL - 1) / PARALLEL )) > "$WORK/status.$w" &
  PIDS+=($!)
done
wait "${PIDS[@]}"
echo "veloqua-cli --engine system, http and https, $PARALLEL workers beside $PARALLEL busy loops: runs by exit status"
cat "$WORK"/status.* | sort | uniq -c | awk '{ printf "  status %s: %d runs\n", $2, $1 }'
[ -f "$WORK/abnormal" ] && { cat "$WORK/abnormal"; exit 1; }
exit 0
