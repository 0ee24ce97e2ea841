#!/usr/bin/env bash
# How many DOS calls KOPPEL.EXE makes per copied file: the measuring build
# (KOPPEL_C.EXE, which counts its interrupt 21h calls by function and its
# interrupt 10h calls and writes them to CALLS.TXT at the end) runs the
# demo/ netcall under DOSBox, once as it is and once with EXTRA more files
# of 10 KB (5 blocks of 2 KB) in McMail's inbound, each moved to InPath by
# one copy. The difference, divided by EXTRA, is the cost of one copy.
#
#   bash bench/dos-calls.sh [BUILD_DIR] [EXTRA]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
extra=${2:-40}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target koppel_exe_calls -j"$(nproc)" >/dev/null

machine=$(mktemp -d /tmp/KCXXXXXX)
trap 'rm -rf "$machine" "$machine.log"' EXIT
mkdir -p "$machine/BIN"
cp "$build/dos/KOPPEL_C.EXE" "$machine/BIN/KOPPEL.EXE"

cases=(PLAIN MORE)
batch=$'@echo off\r\n'
for name in "${cases[@]}"; do
  tree="$machine/TMP/$name"
  mkdir -p "$tree"
  cp -r demo/. "$tree"/
  mkdir -p "$tree/XP/FILES" "$tree/XP/SPOOL" "$tree/MCMAIL/OUTBOUND" "$tree/MCMAIL/SEMA"
  if [ "$name" = MORE ]; then
    for i in $(seq 1 "$extra"); do head -c 10240 /dev/urandom >"$tree/MCMAIL/INBOUND/F$i.ZIP"; done
  fi
  root="C:\\TMP\\$name"
  for f in "$tree/XP/FIDO.CFG" "$tree/XP/KOPPEL.INI"; do
    sed -i "s|@ROOT@|${root//\\/\\\\}|g" "$f"
  done
  batch+="cd \\TMP\\$name\\XP"$'\r\n'
  batch+="C:\\BIN\\KOPPEL.EXE FIDO.CFG"$'\r\n'
done
printf '%s' "$batch" >"$machine/RUN.BAT"
bash tools/dosbox-run.sh "$machine" RUN.BAT 300 >/dev/null

count() {  # case, key
  tr -d '\r' <"$machine/TMP/$1/XP/CALLS.TXT" | awk -v k="$2" '$1 == k { print $2 }'
}
for name in "${cases[@]}"; do
  [ -f "$machine/TMP/$name/XP/CALLS.TXT" ] || { echo "no report from the $name run" >&2; exit 1; }
done
moved=$(ls "$machine/TMP/MORE/XP/FILES" | grep -c '^F[0-9]*\.ZIP$' || true)
echo "KOPPEL.EXE on the demo netcall: $(count PLAIN INT21) calls of interrupt 21h, $(count PLAIN INT10) of interrupt 10h"
echo "per copy of a 10 KB file (n = 5 blocks; $moved of $extra extra files moved):"
awk -v e="$extra" '
  FNR == 1 { f++ }
  { gsub(/\r/, ""); v[f, $1] = $2; keys[$1] = 1 }
  END {
    printf "  %-6s %7.1f  (budget 2n+10 = 20)\n", "INT21", (v[2, "INT21"] - v[1, "INT21"]) / e
    printf "  %-6s %7.1f\n", "INT10", (v[2, "INT10"] - v[1, "INT10"]) / e
    for (k in keys) if (k ~ /^AH/) {
      d = (v[2, k] - v[1, k]) / e
      if (d != 0) printf "    int 21h %s %5.1f\n", k, d | "sort"
    }
  }' "$machine/TMP/PLAIN/XP/CALLS.TXT" "$machine/TMP/MORE/XP/CALLS.TXT"
