#!/bin/sh
# Several reference service processes behind nginx on one PostgreSQL (fsync on), all on
# loopback: the insert rate with 1, 2 and 3 processes under the same load, and every
# acknowledged insert found in the database afterwards. The peer of each figure is the
# single process measured in the same run.
#
#   bench/service/multi_process.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [THREADS_PER_PROCESS]
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
seconds=${2:-10}
connections=${3:-48}
threads=${4:-16}
service=$build/bin/veloqua-service
load=$build/bin/bench_insert_load
for p in "$service" "$load"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build build --target veloqua-service bench_insert_load)" >&2; exit 1; }
done
command -v nginx >/dev/null || { echo "nginx is missing (scripts/deps.sh test)" >&2; exit 1; }

work=$(mktemp -d /tmp/vq-multi.XXXXXX)
pids=""
nginx_pid=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  [ -z "$nginx_pid" ] || { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
  sh "$here/scripts/pg-test-server.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

VQ_PG_FSYNC=on sh "$here/scripts/pg-test-server.sh" start "$work/pg" >/dev/null
server=$(cat "$work/pg/url")
pg_host=$(echo "$server" | sed 's|.*@\([^:]*\):.*|\1|')
pg_port=$(echo "$server" | sed 's|.*:\([0-9]*\)$|\1|')
psql_() { psql -h "$pg_host" -p "$pg_port" -U postgres -At "$@"; }
echo "PostgreSQL on $pg_host:$pg_port, fsync $(psql_ -d postgres -c 'SHOW fsync')"

cat >"$work/seed.json" <<'EOF'
{"sites": ["http://127.0.0.1:9/"], "isps": ["ISP"], "connectionTypes": ["DSL"]}
EOF

base=$(( 21000 + $$ % 20000 ))
nginx_port=$base
printf "%-12s %10s %10s %10s %8s %12s %10s %8s\n" processes "req/s" "p50 ms" "p99 ms" errors acknowledged stored "vs 1"
single=""
for n in 1 2 3; do
  db=vqmulti$n
  createdb -h "$pg_host" -p "$pg_port" -U postgres "$db"
  url="$server/$db"
  # The schema and reference tables once, before the processes start together.
  "$service" --database "$url" --seed "$work/seed.json" --list >/dev/null
  pids=""
  upstream=""
  i=1
  while [ $i -le $n ]; do
    port=$(( base + 10 * n + i ))
    "$service" --listen "127.0.0.1:$port" --database "$url" --no-request-log --threads "$threads" \
      --trusted-proxy 127.0.0.1 >"$work/service-$n-$i.log" 2>&1 &
    pids="$pids $!"
    upstream="$upstream server 127.0.0.1:$port;"
    i=$(( i + 1 ))
  done
  for p in $(seq 1 100); do
    ready=$(grep -l "listening on" "$work"/service-$n-*.log 2>/dev/null | wc -l)
    [ "$ready" -ge "$n" ] && break
    sleep 0.1
  done
  cat >"$work/nginx.conf" <<EOF
worker_processes 1; pid $work/nginx.pid; error_log $work/nginx-error.log; daemon off;
events { worker_connections 4096; }
http {
  access_log off; client_body_temp_path $work; proxy_temp_path $work;
  upstream veloqua { $upstream keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    client_max_body_size 1m;
    location /Veloqua/ {
      proxy_pass http://veloqua;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
}
EOF
  nginx -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  sleep 0.5
  # Behind the proxy the service still sees the client's own address.
  ip=$(curl -s -H 'Content-Type: text/xml' -H 'X-Forwarded-For: 203.0.113.9' --data \
    '<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><GetIPAddress xmlns="http://tavistel.invalid/Veloqua/Service1"/></soap:Body></soap:Envelope>' \
    "http://127.0.0.1:$nginx_port/Veloqua/wsVeloqua.asmx" | sed -n 's|.*<GetIPAddressResult>\(.*\)</GetIPAddressResult>.*|\1|p')
  [ "$ip" = "127.0.0.1" ] || echo "GetIPAddress behind nginx answered '$ip' (want 127.0.0.1: nginx appends the address it saw)" >&2

  set -- $("$load" "$nginx_port" --connections "$connections" --seconds "$seconds")
  rate=$1 p50=$2 p99=$3 errors=$4 acknowledged=$5 run=$6
  kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""
  for p in $pids; do kill "$p"; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  pids=""
  stored=$(psql_ -d "$db" -c "SELECT COUNT(*) FROM test_results WHERE veloqua_id = $run")
  [ -n "$single" ] || single=$rate
  ratio=$(awk -v a="$rate" -v b="$single" 'BEGIN { printf "%.2f", a / b }')
  printf "%-12s %10s %10s %10s %8s %12s %10s %8s\n" "$n" "$rate" "$p50" "$p99" "$errors" "$acknowledged" "$stored" "$ratio"
  if [ "$stored" -lt "$acknowledged" ]; then
    echo "LOST: $acknowledged inserts were acknowledged but $stored are stored" >&2
    exit 1
  fi
done
echo "$connections kept-alive connections through nginx, $threads workers per process, $seconds s per figure; every acknowledged insert was stored"
