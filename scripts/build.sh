#!/bin/sh
# Configures and builds everything into build/. The desktop program, the tests and the
# benchmarks are on unless the arguments (CMake -D options) say otherwise, and the folder is
# configured again whenever its cache disagrees with those options, so that a build folder once
# configured without the tests or the window never quietly builds (and tests) less.
# VQ_BUILD_TARGETS="a b" builds only those targets (scripts/package.sh: what the package holds).
set -eu
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
set -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_GUI=ON -DVQ_BUILD_TESTS=ON -DVQ_BUILD_BENCH=ON "$@"
configure=no
[ -f build/build.ninja ] && [ -f build/CMakeCache.txt ] || configure=yes
for arg in "$@"; do
  case "$arg" in
    -D*=*)
      setting=${arg#-D}
      key=${setting%%=*}
      key=${key%%:*}
      value=${setting#*=}
      cached=$(sed -n "s/^$key:[A-Z]*=//p" build/CMakeCache.txt 2>/dev/null || true)
      [ "$cached" = "$value" ] || configure=yes
      ;;
  esac
done
if [ "$configure" = yes ]; then
  cmake -S . -B build -G Ninja "$@"
fi
# shellcheck disable=SC2086
cmake --build build ${VQ_BUILD_TARGETS:+--target $VQ_BUILD_TARGETS}
