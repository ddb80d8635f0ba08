# build/sanitize: the native build again with clang, under AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding ends the process), its code also
# instrumented for libFuzzer so that the fuzz targets build in the same folder.
# Debian's libtorrent stays the uninstrumented shared library.
source scripts/lib/loopback-settings.sh

sanitize_dir=build/sanitize

build_sanitize() {
  if [[ ! -f $sanitize_dir/CMakeCache.txt ]]; then
    local flags="-O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
    CC=clang-14 CXX=clang++-14 cmake -S . -B $sanitize_dir -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENDREL_FUZZ=ON \
      -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" $(loopback_cmake_settings $sanitize_dir) >/dev/null
  fi
  ninja -C $sanitize_dir -j"${ZENDREL_JOBS:-2}" "$@"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan-suppressions.txt}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
