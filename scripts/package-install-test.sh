#!/bin/bash
# Installs the Debian package on this machine with apt-get (its dependencies from the Debian
# mirror), then checks the installed programs: the two command-line programs' help, the
# service started as its unit starts it (an unprivileged user, a state folder of its own; on
# loopback with a seed of loopback sites), and the window on a virtual screen with a fresh home,
# photographed to build/package/install-test.png. Purges the package at the end (--keep keeps
# it). Run as root, after scripts/package.sh; CI does not run this.
set -euo pipefail
cd "$(dirname "$0")/.."
KEEP=no
[ "${1:-}" = --keep ] && KEEP=yes
if [ "$(id -u)" -ne 0 ]; then
  echo "$0 installs a package and must run as root" >&2
  exit 1
fi
DEB=$(ls "$PWD"/build/package/veloqua_*.deb 2>/dev/null | head -n 1 || true)
[ -n "$DEB" ] || { echo "no package in build/package/: run scripts/package.sh first" >&2; exit 1; }
if dpkg -s veloqua >/dev/null 2>&1; then
  echo "veloqua is installed already; purge it first (apt-get purge veloqua)" >&2
  exit 1
fi

WORK=$(mktemp -d)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
  if [ "$KEEP" = no ] && dpkg -s veloqua >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y veloqua >/dev/null && echo "veloqua purged"
  fi
}
trap cleanup EXIT

echo "== apt-get install $DEB"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$DEB"
dpkg -L veloqua | grep -E '^/usr/(bin|lib/[^/]*/veloqua)/|\.service$'

echo "== the command-line programs"
veloqua-cli --help | head -n 3
veloqua-service --help | head -n 3
man -w veloqua veloqua-cli veloqua-service kestrun

echo "== the service as the unit starts it"
# A seed of loopback sites, so nothing beyond this machine is named.
python3 - "$WORK/seed.json" <<'PY'
import json, sys
seed = json.load(open("/usr/share/veloqua/service-seed.json"))
seed["sites"] = ["http://127.0.0.1:9/page%d" % i for i in range(3)]
json.dump(seed, open(sys.argv[1], "w"))
PY
UNIT=/lib/systemd/system/veloqua-service.service
EXEC=$(sed -n 's/^ExecStart=//p' "$UNIT")
ENVIRONMENT=$(sed -n 's/^Environment=//p' "$UNIT")
echo "ExecStart: $EXEC"
# What can be had without systemd as PID 1: another user than root without privileges (as
# DynamicUser), the state folder only that user may enter, the unit's umask and environment.
# Port 0 and the loopback seed are added after the unit's own options, so they win.
STATE=$WORK/state/veloqua-service
mkdir -p "$STATE"
chown 61234:61234 "$STATE"
chmod 700 "$STATE"
# shellcheck disable=SC2086
(umask 0077; exec env -i $ENVIRONMENT setpriv --reuid=61234 --regid=61234 --clear-groups --no-new-privs \
  --inh-caps=-all --bounding-set=-all \
  ${EXEC//\/var\/lib\/veloqua-service/$STATE} --listen 127.0.0.1:0 --seed "$WORK/seed.json") \
  > "$WORK/service.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q "listening on" "$WORK/service.log" && break; sleep 0.1; done
cat "$WORK/service.log"
ENDPOINT=$(grep -o 'http://127.0.0.1:[0-9]*/Veloqua/wsVeloqua.asmx' "$WORK/service.log" | head -n 1)
[ -n "$ENDPOINT" ] || { echo "the service did not start" >&2; exit 1; }
curl -sf "$ENDPOINT?wsdl" | grep -q "wsdl:definitions" && echo "description served at $ENDPOINT?wsdl"
ls -l "$STATE"

echo "== the window, fresh home, on a virtual screen"
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME/.config/Tavistel Utilities/veloqua" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME
printf '[Config]\nServerURL=%s\n' "$ENDPOINT" > "$HOME/.config/Tavistel Utilities/veloqua/veloqua.ini"
export DISPLAY=:$((80 + RANDOM % 9))
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & PIDS+=($!)
sleep 1
veloqua > "$WORK/veloqua.log" 2>&1 & VELOQUA=$!
PIDS+=("$VELOQUA")
sleep "${WAIT:-10}"
kill -0 "$VELOQUA" || { cat "$WORK/veloqua.log"; echo "veloqua ended early" >&2; exit 1; }
import -window root build/package/install-test.png
echo "windows: $(xwininfo -root -children | grep -o '"[^"]*"' | sort -u | tr '\n' ' ')"
# The icon the window hands to the window manager: its sizes, from the theme's icon or the
# bundled one (width and height are the first two numbers of each picture).
xprop -name "User info" _NET_WM_ICON | grep -q "Icon (" || { echo "the window has no icon" >&2; exit 1; }
echo "window icon: $(xprop -name "User info" _NET_WM_ICON | grep -c "Icon (") sizes"
cat "$WORK/veloqua.log"
echo "build/package/install-test.png written"
