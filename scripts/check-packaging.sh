#!/bin/sh
# The packaging files and the installed layout, checked without building a package (ctest runs
# this; scripts/package.sh checks the package itself with lintian):
#   - the desktop entry (desktop-file-validate), the AppStream metainfo (appstreamcli, no
#     network) and the manual pages (man's groff warnings) are valid;
#   - "cmake --install" into a scratch folder gives programs that find their data files in
#     share/veloqua and their update library beside them, and a system unit that starts the
#     installed service.
# Usage: scripts/check-packaging.sh BUILD_FOLDER
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
failed=0
fail() { echo "check-packaging: $*" >&2; failed=1; }

desktop-file-validate packaging/com.tavistel.Veloqua.desktop || fail "the desktop entry is not valid"
appstreamcli validate --no-net --explain packaging/com.tavistel.Veloqua.metainfo.xml || fail "the metainfo is not valid"
for page in packaging/man/*.1; do
  # As lintian reads them: any groff warning is a fault.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "$page does not format"
  [ -z "$warnings" ] || fail "$page: $warnings"
done

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /usr >/dev/null
root=$STAGE/usr
for program in veloqua veloqua-cli veloqua-service; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is missing"
done
for f in ConnectionTypes.xtr Sites.xtr service-seed.json veloqua.qhc veloqua.qch; do
  [ -f "$root/share/veloqua/$f" ] || fail "share/veloqua/$f is missing"
done
# The installed service takes its default seed from share/veloqua, found from bin/ through the
# link and the program folder: given loopback sites there, a new database lists them.
printf '{"sites": ["http://127.0.0.1:9/installed-seed"], "connectionTypes": ["DSL"], "isps": ["Loopback"]}\n' \
  > "$root/share/veloqua/service-seed.json"
"$root/bin/veloqua-service" --database "$STAGE/service.sqlite" --list 2>&1 | grep -q "installed-seed" ||
  fail "the installed veloqua-service does not read share/veloqua/service-seed.json"
program=$(readlink -f "$root/bin/veloqua")
ldd "$program" | grep -qF "$(dirname "$program")/libveloqua-update.so" ||
  fail "the installed veloqua does not load libveloqua-update.so from its own folder"
unit=$STAGE/lib/systemd/system/veloqua-service.service
grep -q '^ExecStart=/usr/bin/veloqua-service ' "$unit" || fail "the unit does not start /usr/bin/veloqua-service"
# The periodic test's user units: the service starts the installed veloqua-cli, the timer spreads
# its runs; systemd reads both without complaint.
user_units=$STAGE/usr/lib/systemd/user
grep -q '^ExecStart=/usr/bin/veloqua-cli --standard$' "$user_units/veloqua-cli.service" ||
  fail "the user service does not start /usr/bin/veloqua-cli --standard"
grep -q '^RandomizedDelaySec=' "$user_units/veloqua-cli.timer" || fail "the user timer has no randomized delay"
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/bin/|" "$user_units/veloqua-cli.service" > "$STAGE/veloqua-cli.service"
  cp "$user_units/veloqua-cli.timer" "$STAGE/veloqua-cli.timer"
  out=$(systemd-analyze verify --man=no "$STAGE/veloqua-cli.timer" "$STAGE/veloqua-cli.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
fi
icon=$(sed -n 's/^Icon=//p' "$root/share/applications/com.tavistel.Veloqua.desktop")
for size in 16 22 24 32 48 64 128 256; do
  [ -f "$root/share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "no $size px icon named $icon"
done
for page in veloqua veloqua-cli veloqua-service kestrun; do
  [ -f "$root/share/man/man1/$page.1.gz" ] || fail "man1/$page.1.gz is missing"
done
exit $failed
