# What the build and the tests need, installed with apt-get when running as
# root, otherwise named so that the user can install it. DOSBox is needed
# only by the tests that run the DOS programs, binkd only by the test of
# the recipe with binkd, strace only by the test of the run's last change,
# xfsprogs only by the power-cut test (its snapshots are reflink copies on
# an XFS); without them those tests are skipped (and fail under CI).
#
# With --clang, also clang with its sanitizer and fuzzer runtime, for the
# sanitizer run and the fuzz targets of tools/test.sh; KOPPEL_CLANG is then
# yes when clang can build them, else no.

# Whether clang++ links a fuzz target with AddressSanitizer and UBSan.
clang_ready() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir rc
  dir=$(mktemp -d)
  printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$dir/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 && rc=0 || rc=1
  rm -rf "$dir"
  return $rc
}

# The package of clang's sanitizer and fuzzer runtime (Debian 12:
# libclang-rt-14-dev), by the major version of the installed clang.
clang_runtime_package() {
  local major pkg
  major=$(clang++ -dumpversion 2>/dev/null | cut -d. -f1)
  for pkg in "libclang-rt-$major-dev" libclang-rt-dev; do
    if apt-cache show "$pkg" >/dev/null 2>&1; then
      echo "$pkg"
      return
    fi
  done
  echo "libclang-rt-$major-dev"
}

ensure_deps() {
  local need=() optional=() with_clang=false
  [ "${1:-}" = --clang ] && with_clang=true
  command -v cmake >/dev/null 2>&1 || need+=(cmake)
  command -v g++ >/dev/null 2>&1 || need+=(g++)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  command -v dosbox >/dev/null 2>&1 || optional+=(dosbox)
  # In /usr/sbin, which a user's PATH may lack.
  { command -v binkd >/dev/null 2>&1 || [ -x /usr/sbin/binkd ]; } || optional+=(binkd)
  command -v strace >/dev/null 2>&1 || optional+=(strace)
  { command -v mkfs.xfs >/dev/null 2>&1 || [ -x /usr/sbin/mkfs.xfs ]; } || optional+=(xfsprogs)
  if $with_clang && ! command -v clang++ >/dev/null 2>&1; then optional+=(clang); fi
  local root=false
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then root=true; fi
  if [ ${#need[@]} -ne 0 ] || [ ${#optional[@]} -ne 0 ]; then
    if $root; then
      echo "Installing: ${need[*]} ${optional[*]}"
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" "${optional[@]}" >/dev/null
    elif [ ${#need[@]} -ne 0 ]; then
      echo "Please install these packages first (for example with apt-get install): ${need[*]}" >&2
      exit 1
    else
      echo "Note: ${optional[*]} is not installed; the tests that need it will be skipped." >&2
    fi
  fi
  if $with_clang; then
    KOPPEL_CLANG=no
    if clang_ready; then
      KOPPEL_CLANG=yes
    elif command -v clang++ >/dev/null 2>&1; then
      local rt
      rt=$(clang_runtime_package)
      if $root; then
        echo "Installing: $rt"
        apt-get update -qq || true
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$rt" >/dev/null || true
        clang_ready && KOPPEL_CLANG=yes
      fi
      [ $KOPPEL_CLANG = yes ] ||
        echo "Note: clang cannot link sanitized fuzz targets; install $rt." >&2
    fi
  fi
}
