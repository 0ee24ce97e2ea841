#!/usr/bin/env bash
# Builds everything and runs every test; installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
ensure_deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"
