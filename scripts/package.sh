#!/bin/sh
# Builds the Debian package build/package/veloqua_<version>_<arch>.deb from the build folder
# (scripts/build.sh; cpack installs under /usr, whatever prefix the folder was configured with),
# then checks it: lintian (fails on errors; warnings are shown), the desktop entry, the
# metainfo and the manual pages as installed, and systemd's exposure figure for the unit.
# As root it first installs what it needs (scripts/deps.sh package).
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ "${VQ_SKIP_DEPS:-0}" != 1 ]; then
  scripts/deps.sh package
fi
# What the package holds; the tests and benchmarks are left to scripts/test.sh.
VQ_BUILD_TARGETS="veloqua veloqua-cli veloqua-service kestrun veloqua-update vq_help vq_service_data" scripts/build.sh
OUT=$PWD/build/package
rm -rf "$OUT"
mkdir -p "$OUT"
(cd build && cpack -G DEB -B "$OUT")
rm -rf "$OUT/_CPack_Packages"
DEB=$(ls "$OUT"/veloqua_*.deb)
echo "package: $DEB"
dpkg-deb --info "$DEB"

echo "== lintian"
lintian --fail-on error --display-info "$DEB"

echo "== the installed desktop entry, metainfo and manual pages"
TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT
dpkg-deb -x "$DEB" "$TREE"
desktop-file-validate "$TREE"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$TREE"/usr/share/metainfo/*.metainfo.xml
for page in "$TREE"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings" >&2
    exit 1
  fi
done

echo "== the system unit"
UNIT=$TREE/lib/systemd/system/veloqua-service.service
# The figure needs no running systemd; the unit's program is looked up in the unpacked tree.
systemd-analyze security --offline=yes --root="$TREE" "$UNIT" | tail -n 1
echo "package.sh: $DEB checked"
