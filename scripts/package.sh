#!/bin/sh
# Builds the Debian package build/package/veloqua_<version>_<arch>.deb from the build folder
# (scripts/build.sh; cpack installs under /usr, whatever prefix the folder was configured with),
# then checks it: lintian (fails on errors; warnings are shown), the desktop entry, the
# metainfo and the manual pages as installed, and systemd's exposure figure for the unit.
# As root it first installs what it needs (scripts/deps.sh package).
#
# The package's update library must trust a release key, never the development key (whose
# private half is in this tree):
#   VQ_UPDATE_PUBLIC_KEY=/secure/release.pub scripts/package.sh   (64 hexadecimal digits)
#   VQ_UPDATES=off scripts/package.sh      (no key: the program says its updates come from the
#                                           package manager and installs none itself)
# Without either it refuses. The build folder is set back to no release key afterwards, so the
# tests' builds never carry one by accident.
set -eu
release_key=${VQ_UPDATE_PUBLIC_KEY:-}
# A relative key path names a file in the caller's folder.
[ -z "$release_key" ] || [ ! -e "$release_key" ] || release_key=$(readlink -f "$release_key")
cd "$(dirname "$0")/.."
if [ -n "$release_key" ]; then
  if [ ! -r "$release_key" ]; then
    echo "package.sh: cannot read the release key $release_key (VQ_UPDATE_PUBLIC_KEY)" >&2
    exit 2
  fi
  release_key=$(readlink -f "$release_key")
elif [ "${VQ_UPDATES:-}" != off ]; then
  echo "package.sh: no release key for updates. Name the release public key with" >&2
  echo "  VQ_UPDATE_PUBLIC_KEY=/path/release.pub scripts/package.sh" >&2
  echo "or build a package that installs no updates itself with" >&2
  echo "  VQ_UPDATES=off scripts/package.sh" >&2
  exit 2
fi
development_key=$(tr -d ' \n' < update/keys/development.pub | tr 'A-F' 'a-f')
if [ -n "$release_key" ] && [ "$(tr -d ' \n' < "$release_key" | tr 'A-F' 'a-f')" = "$development_key" ]; then
  echo "package.sh: $release_key is the development key, whose private half is in this tree; name a release key" >&2
  exit 2
fi
if [ "$(id -u)" -eq 0 ] && [ "${VQ_SKIP_DEPS:-0}" != 1 ]; then
  scripts/deps.sh package
fi
# What the package holds; the tests and benchmarks are left to scripts/test.sh.
reset_key() {
  [ -f build/CMakeCache.txt ] && cmake -S . -B build -DVQ_UPDATE_PUBLIC_KEY= >/dev/null || true
}
trap reset_key EXIT
VQ_BUILD_TARGETS="veloqua veloqua-cli veloqua-service kestrun veloqua-update vq_help vq_service_data" \
  scripts/build.sh "-DVQ_UPDATE_PUBLIC_KEY=$release_key"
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
trap 'rm -rf "$TREE"; reset_key' EXIT
dpkg-deb -x "$DEB" "$TREE"

echo "== the update key"
if grep -rqiF "$development_key" "$TREE"; then
  echo "package.sh: the package holds the development update key" >&2
  exit 1
fi
if [ -n "$release_key" ]; then
  grep -rqiF "$(tr -d ' \n' < "$release_key")" "$TREE"/usr/lib/*/veloqua/libveloqua-update.so* ||
    { echo "package.sh: the package's update library does not hold the release key" >&2; exit 1; }
  echo "updates signed with the key in $release_key"
else
  echo "no release key: the packaged program installs no updates itself"
fi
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
