#!/usr/bin/env bash
# Set up, build (release) and start the program; arguments pass through to it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup"
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOZIVE_TESTS=OFF -DDOZIVE_BENCH=ON >/dev/null
cmake --build "$build" --target dozive >&2
# The game data lives beside this script unless the command line says otherwise.
exec "$build/dozive" +set fs_basepath "$here" "$@"
