#!/usr/bin/env bash
# The main job on a built-in sample: installs what is missing, builds the converter, writes a
# sample European level with our own level builder and converts it. The converted level lands
# beside it as build/sample/sample_Rebuilt.brx.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release Wexley1BrxRebuilder make_sample_level >/dev/null

mkdir -p build/sample
build/release/tools/make_sample_level build/sample/sample.brx
build/release/converter/Wexley1BrxRebuilder build/sample/sample.brx pal
