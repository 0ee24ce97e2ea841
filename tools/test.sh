#!/usr/bin/env bash
# Builds everything and runs every test; installs what is missing.
#
# First the gcc build in build/: the native programs, KOPPEL.EXE and
# ATTRAPPE.COM, and every test. Then the native programs and their tests
# once more, built by clang with AddressSanitizer and UBSan in build-clang/
# (the DOS programs stay gcc's, their tests are left out there), with the
# fuzz targets of tests/fuzz: each replays its seed corpus and runs a short
# fixed number of inputs. Without clang that part is skipped (under CI=true
# it is a failure, as a missing DOSBox is).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
ensure_deps --clang
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

if [ "$KOPPEL_CLANG" != yes ]; then
  if [ "${CI:-}" = true ]; then
    echo "clang with its sanitizer and fuzzer runtime is missing, and under CI the sanitizer run must run" >&2
    exit 1
  fi
  echo "Skipped: the sanitizer run and the fuzz targets need clang and its runtime (see above)."
  exit 0
fi
# -O1 and line tables: the sanitizers' usual trade between build time,
# speed and readable reports.
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
  -DKOPPEL_DOS=OFF -DKOPPEL_SANITIZE=ON -DKOPPEL_FUZZ=ON
cmake --build build-clang -j"$jobs"
# Every report goes to a file of its own, so that none is lost in a child
# process whose end a test does not look at; any report fails the run.
reports=$(mktemp -d)
# Beside the reports, where its path holds no blank the options would split at.
suppressions=$(mktemp -d)
trap 'rm -rf "$reports" "$suppressions"' EXIT
cp tools/lsan.supp "$suppressions/lsan.supp"
status=0
(cd build-clang &&
  ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
  LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
  ctest --output-on-failure -j"$jobs") || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for f in "$reports"/*; do
    echo "=== sanitizer report $(basename "$f")"
    cat "$f"
  done
  echo "The sanitizers reported errors (above)." >&2
  exit 1
fi
exit $status
