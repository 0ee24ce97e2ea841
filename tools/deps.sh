# What the build and the tests need, installed with apt-get when running as
# root, otherwise named so that the user can install it. DOSBox is needed
# only by the tests that run the DOS programs; without it they are skipped
# (and fail under CI).
ensure_deps() {
  local need=() optional=()
  command -v cmake >/dev/null 2>&1 || need+=(cmake)
  command -v g++ >/dev/null 2>&1 || need+=(g++)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  command -v dosbox >/dev/null 2>&1 || optional+=(dosbox)
  if [ ${#need[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then return 0; fi
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${need[*]} ${optional[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" "${optional[@]}" >/dev/null
  elif [ ${#need[@]} -ne 0 ]; then
    echo "Please install these packages first (for example with apt-get install): ${need[*]}" >&2
    exit 1
  else
    echo "Note: ${optional[*]} is not installed; the DOS tests will be skipped." >&2
  fi
}
