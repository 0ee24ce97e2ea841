#!/bin/sh
# One fuzz target as a test:
#
#   run.sh WORK FUZZER CORPUS [libFuzzer options...]
#
# replays the seed corpus CORPUS, then fuzzes with the options. New inputs
# go to WORK/new (emptied first), what fails to WORK/artifacts.
set -eu
work=$1 fuzzer=$2 corpus=$3
shift 3
rm -rf "$work/new"
mkdir -p "$work/new" "$work/artifacts"
exec "$fuzzer" -artifact_prefix="$work/artifacts/" "$@" "$work/new" "$corpus"
