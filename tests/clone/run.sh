#!/usr/bin/env bash
# A clone in a folder that only root may enter (a home directory of mode
# 0700, a mktemp -d folder) runs the DOS tests as any other: DOSBox, run
# as nobody there, must not need to reach into the checkout.
#
#   tests/clone/run.sh SOURCE_DIR
#
# The committed HEAD of SOURCE_DIR is cloned into a new mktemp -d folder,
# the DOS tests are built there and one differential test is run, whose
# read-only files are refused only when DOSBox runs as nobody.
#
# Exit status 0 when it passed, 77 (skipped) without git or DOSBox or when
# not root, where DOSBox runs as the caller; under CI=true a missing DOSBox
# is a failure.
set -euo pipefail
src=$1
test_name=DifferentialTest.WholeNetcall

skip() {
  echo "Skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "not running as root, so DOSBox is not started as another user"
command -v git >/dev/null 2>&1 || skip "git is not installed"
if ! command -v dosbox >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "DOSBox is not installed, and under CI the DOS tests must run" >&2
    exit 1
  fi
  skip "DOSBox is not installed: the DOS tests are skipped"
fi
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || skip "$src is not a git checkout"

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# Quiet unless it fails.
run() {
  "$@" >"$top/out.log" 2>&1 || {
    cat "$top/out.log"
    echo "failed: $*" >&2
    exit 1
  }
}
echo "Cloning the committed HEAD of $src into $top (mode $(stat -c %a "$top"))"
run git clone -q "$src" "$top/c"
run cmake -S "$top/c" -B "$top/c/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run cmake --build "$top/c/build" --target platform_dos_tests -j"$(nproc)"
# CI=true: a test that finds DOSBox or KOPPEL.EXE missing fails instead
# of skipping.
cd "$top/c/build/tests"
out=$(CI=true ./platform_dos_tests --gtest_filter="$test_name" 2>&1) && rc=0 || rc=$?
printf '%s\n' "$out"
if [ $rc -ne 0 ] || ! grep -qF '[  PASSED  ] 1 test.' <<<"$out"; then
  echo "$test_name did not pass in the clone (status $rc)" >&2
  exit 1
fi
