#!/bin/sh
# Installs, builds and runs every test (the fuzz targets' seeds are replayed as tests). With
# VQ_FUZZ_SECONDS=N and clang installed it then also fuzzes each target for N seconds in a build
# folder of its own; CI leaves that out to keep to one configure.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  scripts/deps.sh test
fi
scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --no-tests=error --output-on-failure -j2 "$@")
# The Debian package from the same build, with its checks (lintian, the desktop entry, the
# metainfo, the manual pages, the unit's exposure); as root, where its tools can be installed.
# It is built with a release key made for this run only (the package is not published), so that
# the checks see a package that trusts a release key; and packaging without any key must fail.
if [ "$(id -u)" -eq 0 ]; then
  if VQ_UPDATE_PUBLIC_KEY= VQ_UPDATES= scripts/package.sh >/dev/null 2>&1; then
    echo "package.sh packaged without a release key" >&2
    exit 1
  fi
  keys=$(mktemp -d)
  openssl genpkey -algorithm ed25519 -out "$keys/release.pem"
  # The raw key is the last 32 bytes of the DER form.
  openssl pkey -in "$keys/release.pem" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n' > "$keys/release.pub"
  VQ_UPDATE_PUBLIC_KEY="$keys/release.pub" scripts/package.sh
  rm -rf "$keys"
fi

[ "${VQ_FUZZ_SECONDS:-0}" -gt 0 ] || exit 0
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: the fuzz targets were replayed over their seeds, not fuzzed" >&2
  exit 0
fi
# A build folder of its own: the fuzz configuration instruments the libraries it links.
export CCACHE_BASEDIR="$PWD"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_FUZZ=ON \
    -DVQ_BUILD_GUI=OFF -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF
fi
seconds=$VQ_FUZZ_SECONDS
while IFS='|' read -r target corpus dict; do
  [ -n "$target" ] || continue
  cmake --build build-fuzz --target "$target"
  scratch=$(mktemp -d)
  # New inputs go to the scratch folder; the seeds stay as they are.
  set -- "$scratch" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/$target-"
  [ -z "$dict" ] || set -- "$@" -dict="$dict"
  echo "fuzzing $target for $seconds s"
  if ! QT_QPA_PLATFORM=offscreen "build-fuzz/bin/$target" "$@" >"build-fuzz/$target.log" 2>&1; then
    tail -n 40 "build-fuzz/$target.log" >&2
    echo "$target failed; the input is in build-fuzz/$target-*" >&2
    rm -rf "$scratch"
    exit 1
  fi
  rm -rf "$scratch"
done < build-fuzz/fuzz-targets.txt
