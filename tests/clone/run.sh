#!/usr/bin/env bash
# A clone in a folder that only root may enter (a home directory of mode
# 0700, a mktemp -d folder) and whose path holds a blank ("My Projects")
# builds and runs the DOS tests as any other: DOSBox, run as nobody there,
# must not need to reach into the checkout, and no step of the build may
# split the path.
#
#   tests/clone/run.sh SOURCE_DIR
#
# The committed HEAD of SOURCE_DIR is cloned into "My Projects/koppel" in
# a new mktemp -d folder, everything is built there (KOPPEL.EXE and
# ATTRAPPE.COM included), and one differential test is run, whose
# read-only files are refused only when DOSBox runs as nobody, and one
# test of ATTRAPPE.COM under DOSBox.
#
# Exit status 0 when it passed, 77 (skipped) without git or DOSBox or when
# not root, where DOSBox runs as the caller; under CI=true a missing DOSBox
# is a failure.
set -euo pipefail
src=$1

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
    echo "failed:$(printf ' %q' "$@")" >&2
    exit 1
  }
}
clone="$top/My Projects/koppel"
echo "Cloning the committed HEAD of $src into $clone (mode $(stat -c %a "$top") above it)"
mkdir "$top/My Projects"
run git clone -q "$src" "$clone"
run cmake -S "$clone" -B "$clone/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run cmake --build "$clone/build" -j"$(nproc)"
for program in dos/KOPPEL.EXE fossil/ATTRAPPE.COM; do
  [ -s "$clone/build/$program" ] || { echo "the build in the clone made no $program" >&2; exit 1; }
done
# CI=true: a test that finds DOSBox or a DOS program missing fails instead
# of skipping.
cd "$clone/build/tests"
for test in platform_dos_tests:DifferentialTest.WholeNetcall fossil_tests:AttrappeDosTest.LoadsOnceAndRefusesASecondCopy; do
  binary=${test%%:*} name=${test#*:}
  out=$(CI=true "./$binary" --gtest_filter="$name" 2>&1) && rc=0 || rc=$?
  printf '%s\n' "$out"
  if [ $rc -ne 0 ] || ! grep -qF '[  PASSED  ] 1 test.' <<<"$out"; then
    echo "$name did not pass in the clone (status $rc)" >&2
    exit 1
  fi
done
