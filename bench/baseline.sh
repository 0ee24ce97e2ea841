#!/usr/bin/env bash
# Builds the native koppel of an earlier commit (default: the first parent
# of HEAD) in a folder of its own and prints the binary's path, for
#   build/bench/netcall_bench --baseline "$(bash bench/baseline.sh COMMIT)"
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-HEAD~1}
dir=$(mktemp -d "${TMPDIR:-/tmp}/kpbase.XXXXXX")
git worktree add -q --detach "$dir/src" "$commit" >&2
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir/build" -j"$(nproc)" --target koppel >/dev/null
git worktree remove --force "$dir/src" >&2
echo "$dir/build/koppel"
