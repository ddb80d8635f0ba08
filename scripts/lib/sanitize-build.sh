# build/sanitize (preset sanitize): the native build again with clang, under AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding ends the process), its code also
# instrumented for libFuzzer so that the fuzz targets build in the same folder.
# Debian's libtorrent stays the uninstrumented shared library.
source scripts/lib/presets.sh

sanitize_dir=$(preset_dir sanitize)

# build_sanitize [TARGET...]: configure preset sanitize, then the targets (all by default).
build_sanitize() {
  configure_preset sanitize
  if (($#)); then
    build_preset sanitize --target "$@"
  else
    build_preset sanitize
  fi
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan-suppressions.txt}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
