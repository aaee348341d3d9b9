#!/bin/bash
# Many small files: a page that embeds 300 images of 2 to 20 KB, from a local nginx, fetched by
# curl(1) and by veloqua-cli with each engine, over http and over https (nginx with a certificate
# of a certificate authority made here with openssl(1), which every client is told to trust:
# curl with --cacert, Veloqua and bench_qt_network through SSL_CERT_FILE). Every file on a fresh connection, as the speed
# test does, so the peer is curl with HTTP/1.0 (no connection reuse), page and images in one
# process. Prints the median (and the best) of several rounds and each ratio to curl's, all
# measured in this run: the wall time of the whole program, the time spent in the downloads
# themselves (curl's time_total summed; Veloqua's own measured total), and the processor time.
# The last line is for information: Qt Network alone on the same files (bench_qt_network), the
# floor under the system engine's cost per file.
#
#   bench/engine/smallfiles.sh [BUILD_DIR] [IMAGES]      (build, 300; ROUNDS=7; SCHEMES="http https")
set -euo pipefail
. "$(dirname "$0")/nginx.sh"
BUILD=$(cd "${1:-build}" && pwd)
IMAGES=${2:-300}
ROUNDS=${ROUNDS:-7}
SCHEMES=${SCHEMES:-http https}
BIN=$BUILD/bin

command -v nginx >/dev/null || { echo "nginx is needed (scripts/deps.sh test)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed (scripts/deps.sh test)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is needed (scripts/deps.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
NGINX_PID=
cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

mkdir -p "$WORK/www/img" "$WORK/home"
# The same sizes every time (a fixed seed): 2 to 20 KB, about 11 KB on average.
RANDOM=42
{
  echo "<html><head><title>Many small images</title></head><body>"
  for i in $(seq "$IMAGES"); do
    size=$((2048 + RANDOM % 18433))
    head -c "$size" /dev/zero > "$WORK/www/img/i$i.png"
    echo "<p>Image $i <img src=\"img/i$i.png\" alt=\"\"></p>"
  done
  echo "</body></html>"
} > "$WORK/www/index.html"
TOTAL=$(cat "$WORK/www/index.html" "$WORK"/www/img/* | wc -c)

# A certificate authority of this run and a certificate for 127.0.0.1 that it signed.
make_local_ca "$WORK" "Veloqua benchmark CA"

PORT=$((20000 + RANDOM % 20000))
TLS_PORT=$((PORT + 1))
write_nginx_conf "$WORK" "127.0.0.1:$PORT" "keepalive_timeout 0;
  server { listen 127.0.0.1:$TLS_PORT ssl; ssl_certificate $WORK/server.pem; ssl_certificate_key $WORK/server.key; root $WORK/www; }"
nginx -c "$WORK/nginx.conf" -p "$WORK" &
NGINX_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done

export XDG_CONFIG_HOME="$WORK/home" QT_QPA_PLATFORM=offscreen SSL_CERT_FILE="$WORK/ca.pem"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Prints "wall_us inner_us cpu_us" for one run (cpu: user and system time of the program).
TIMEFORMAT='%R %U %S'
run() {
  local t out inner
  case $1 in
    curl)
      t=$({ time curl "${CURL_ARGS[@]}" >"$WORK/out"; } 2>&1)
      inner=$(awk '{ t += $1 } END { printf "%d", t * 1e6 }' "$WORK/out")
      ;;
    cli-*)
      t=$({ time "$BIN/veloqua-cli" --engine "${1#cli-}" --parsing 1 --json "$SCHEME://$SITE" >"$WORK/out"; } 2>&1)
      bytes=$(sed -n 's/^    "totalBytes": \([0-9]*\).*/\1/p' "$WORK/out")
      [ "$bytes" = "$TOTAL" ] || { echo "veloqua-cli counted $bytes bytes of $TOTAL" >&2; exit 1; }
      inner=$(sed -n 's/^    "totalMicroseconds": \([0-9]*\).*/\1/p' "$WORK/out")
      ;;
    qt-network)
      t=$({ time "$BIN/bench_qt_network" "${URLS[@]}" >"$WORK/out"; } 2>&1)
      read -r bytes inner <"$WORK/out"
      [ "$bytes" = "$TOTAL" ] || { echo "bench_qt_network counted $bytes bytes of $TOTAL" >&2; exit 1; }
      ;;
  esac
  echo "$t" | awk -v inner="$inner" '{ printf "%d %d %d\n", $1 * 1e6, inner, ($2 + $3) * 1e6 }'
}
measure() {
SCHEME=$1
if [ "$SCHEME" = https ]; then SITE="127.0.0.1:$TLS_PORT/"; else SITE="127.0.0.1:$PORT/"; fi
# curl's arguments: the page, then every image, each to /dev/null; one line of time_total each.
CURL_ARGS=(--http1.0 --cacert "$WORK/ca.pem" -s -w '%{time_total}\n' -o /dev/null "$SCHEME://${SITE}index.html")
URLS=("$SCHEME://${SITE}index.html")
for i in $(seq "$IMAGES"); do
  CURL_ARGS+=(-o /dev/null "$SCHEME://${SITE}img/i$i.png")
  URLS+=("$SCHEME://${SITE}img/i$i.png")
done
NAMES=(curl cli-curl cli-system)
[ -x "$BIN/bench_qt_network" ] && NAMES+=(qt-network)
unset WALL INNER CPU
declare -gA WALL INNER CPU
run curl >/dev/null # warm up
for _ in $(seq "$ROUNDS"); do
  for n in "${NAMES[@]}"; do
    read -r w i c < <(run "$n")
    WALL[$n]="${WALL[$n]:-} $w"
    INNER[$n]="${INNER[$n]:-} $i"
    CPU[$n]="${CPU[$n]:-} $c"
  done
done

echo
echo "$SCHEME: a page and $IMAGES images of 2-20 KB ($TOTAL bytes) from nginx on loopback, a fresh connection each,"
echo "$ROUNDS rounds: median and best (the best is the steadier figure on a busy machine)"
printf '%-30s %9s %7s %9s %7s %10s %7s %10s %7s %8s %7s %7s\n' "" "wall ms" "ratio" "best" "ratio" "download" "ratio" "best" "ratio" "cpu ms" "ratio" "goal"
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
best() { echo "$1" | tr ' ' '\n' | grep . | sort -n | head -1; }
WB=$(med "${WALL[curl]}"); WBB=$(best "${WALL[curl]}")
IB=$(med "${INNER[curl]}"); IBB=$(best "${INNER[curl]}")
CB=$(med "${CPU[curl]}")
label() { case $1 in curl) echo "curl --http1.0" ;; cli-curl) echo "veloqua-cli --engine curl" ;; cli-system) echo "veloqua-cli --engine system" ;; qt-network) echo "Qt Network alone" ;; esac; }
goal() { case $1 in cli-curl) echo "1.10x" ;; cli-system) echo "1.50x" ;; *) echo "" ;; esac; }
for n in "${NAMES[@]}"; do
  w=$(med "${WALL[$n]}"); wb=$(best "${WALL[$n]}")
  i=$(med "${INNER[$n]}"); ib=$(best "${INNER[$n]}")
  c=$(med "${CPU[$n]}")
  printf '%-30s %9.1f %6.2fx %9.1f %6.2fx %10.1f %6.2fx %10.1f %6.2fx %8.1f %6.2fx %7s\n' "$(label "$n")" \
    "$(echo "$w" | awk '{ print $1 / 1000 }')" "$(echo "$w $WB" | awk '{ print $1 / $2 }')" \
    "$(echo "$wb" | awk '{ print $1 / 1000 }')" "$(echo "$wb $WBB" | awk '{ print $1 / $2 }')" \
    "$(echo "$i" | awk '{ print $1 / 1000 }')" "$(echo "$i $IB" | awk '{ print $1 / $2 }')" \
    "$(echo "$ib" | awk '{ print $1 / 1000 }')" "$(echo "$ib $IBB" | awk '{ print $1 / $2 }')" \
    "$(echo "$c" | awk '{ print $1 / 1000 }')" "$(echo "$c $CB" | awk '{ print $1 / $2 }')" "$(goal "$n")"
done
}

for scheme in $SCHEMES; do measure "$scheme"; done
