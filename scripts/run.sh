#!/usr/bin/env bash
# Sets up a fresh machine, builds Quorix and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_BUILD_TESTS=OFF -DQUORIX_BUILD_BENCH=OFF
exec "$here/build/release/quorix-invoke" list_model_presets
