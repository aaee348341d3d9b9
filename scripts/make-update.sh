#!/bin/sh
# Makes a signed update of Veloqua: the password-protected zip of the program's folder and the
# update description that names it, signed with an Ed25519 key.
#
#   scripts/make-update.sh --build build --out updates/ [--key update/keys/development.pem]
#   scripts/make-update.sh --folder DIR --version 1.0.1 --out updates/
#
#   --build DIR     a build tree: installed into a scratch prefix first (its version is the build's)
#   --folder DIR    an installed program folder (every file in it goes into the archive)
#   --version V     the version the update carries (default: the build's)
#   --key FILE      the signing key, a PEM Ed25519 private key (default: the development key)
#   --password PW   the archive password (default: the one the program passes to the update library)
#   --out DIR       where veloqua.upd and the archive are written (serve it with
#                   veloqua-service --updates DIR)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build= folder= version= out=
key="$here/update/keys/development.pem"
password="Wq5nLt8Hz2Kv"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --password) password=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "make-update.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "make-update.sh: --out is needed" >&2; exit 2; }
[ -n "$build$folder" ] || { echo "make-update.sh: --build or --folder is needed" >&2; exit 2; }
[ -r "$key" ] || { echo "make-update.sh: cannot read the key $key" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -n "$build" ]; then
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
  # The program folder (where bin/veloqua leads) with the data files beside the programs, as
  # the finisher will write them; the programs read a data file beside them first.
  folder="$scratch/flat"
  mkdir "$folder"
  cp -p "$(dirname "$(readlink -f "$scratch/prefix/bin/veloqua")")"/* "$scratch/prefix/share/veloqua"/* "$folder/"
  if [ -z "$version" ]; then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  fi
fi
[ -d "$folder" ] || { echo "make-update.sh: $folder is no folder" >&2; exit 2; }
[ -n "$version" ] || { echo "make-update.sh: --version is needed with --folder" >&2; exit 2; }
case "$version" in
  *[!0-9.]*|"") echo "make-update.sh: $version is no version number" >&2; exit 2 ;;
esac

mkdir -p "$out"
out=$(cd "$out" && pwd)
archive="veloqua-$version.zip"
rm -f "$out/$archive"
# Files only, flat: the finisher writes every entry straight into the program's folder. Files
# that only an update run leaves behind stay out.
(cd "$folder" && find . -maxdepth 1 -type f ! -name '.*' ! -name autodel.sh ! -name kestrun-update -printf '%f\n' \
   | LC_ALL=C sort | zip -q -X -P "$password" "$scratch/$archive" -@)
mv "$scratch/$archive" "$out/$archive"

size=$(stat -c %s "$out/$archive")
sha=$(sha256sum "$out/$archive" | cut -d' ' -f1)
{
  echo "Product: Veloqua"
  echo "Version: $version"
  echo "Archive: $archive"
  echo "Size: $size"
  echo "SHA256: $sha"
} > "$scratch/body"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$scratch/body" -out "$scratch/signature"
{
  cat "$scratch/body"
  printf 'Signature: %s\n' "$(base64 -w0 "$scratch/signature")"
} > "$out/veloqua.upd"
echo "$out/veloqua.upd: Veloqua $version, $archive ($size bytes)"
