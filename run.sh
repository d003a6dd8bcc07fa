#!/usr/bin/env bash
# Set up, build (release) and start the program; arguments pass through to it.
# While base/ holds no game data of its own, the sample data set is generated
# into it (scripts/make-base) and the program starts on its native modules.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup"
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOZIVE_TESTS=OFF -DDOZIVE_BENCH=ON >/dev/null
cmake --build "$build" --target dozive dozive_mapwriter testgame testcgame testui >&2

sample=()
others="$(find "$here/base" -mindepth 1 -maxdepth 1 ! -name dozive_default.cfg ! -name .sample -print -quit 2>/dev/null)"
if [ -e "$here/base/.sample" ] || [ -z "$others" ]; then
  "$here/scripts/make-base" "$here/base" "$build"
  touch "$here/base/.sample"
  # The sample modules are native libraries built above; the program asks once
  # before it loads them. They report less than the suite needs of them.
  sample=(+set vm_game 0 +set vm_cgame 0 +set vm_ui 0 +set tm_quiet 1 +set cgt_quiet 1)
fi
# The game data lives beside this script unless the command line says otherwise.
exec "$build/dozive" +set fs_basepath "$here" "${sample[@]}" "$@"
