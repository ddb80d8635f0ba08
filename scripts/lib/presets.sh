# The build folders are CMakePresets.json's configure presets; a script names the
# preset and adds only what this machine decides when the folder is configured:
#  - the loopback deployment settings (loopback-settings.sh): a Linux build's
#    own, the Windows builds those of build/native, so that the Windows programs
#    meet the servers that the native tools and tests start;
#  - for a Windows build, the libtorrent that scripts/windows/build-libtorrent
#    made (or finds in its cache) for the preset's architecture.
# Run from the top of the tree (cmake --preset reads CMakePresets.json there).
source "$(dirname "${BASH_SOURCE[0]}")/loopback-settings.sh"

# preset_dir PRESET: the build folder of a configure preset. Every preset's binaryDir
# is build/${presetName} (CMakePresets.json, the hidden preset "folder").
preset_dir() {
  echo "build/$1"
}

# windows_libtorrent_prefix ARCH: the cache folder of libtorrent for ARCH (built when missing).
windows_libtorrent_prefix() {
  "$(dirname "${BASH_SOURCE[0]}")/../windows/build-libtorrent" "$1" | tail -n 1 | awk '{print $2}'
}

# configure_preset PRESET [CMAKE ARGUMENTS...]: configures PRESET's folder when it
# has not been configured, when CMakePresets.json or its toolchain files changed since, or (Windows) when
# libtorrent's cache entry is another one than the folder was configured with: a
# changed patch or flag makes a new entry, which an old folder would otherwise ignore.
configure_preset() {
  local preset=$1 dir toolchain="" settings_of prefix=""
  local -a settings=() loopback=()
  shift
  dir=$(preset_dir "$preset")
  # A Windows preset is named after its architecture, which picks its toolchain file
  # and its libtorrent.
  if [[ $preset =~ ^windows-(i686|x86_64)(-|$) ]]; then
    toolchain=cmake/toolchains/mingw-${BASH_REMATCH[1]}.cmake
    prefix=$(windows_libtorrent_prefix "${BASH_REMATCH[1]}")
  fi
  if [[ -f $dir/CMakeCache.txt && ! CMakePresets.json -nt $dir/CMakeCache.txt ]] &&
     { [[ -z $toolchain ]] || [[ -z $(find "$(dirname "$toolchain")" -name '*.cmake' -newer "$dir/CMakeCache.txt") ]]; } &&
     { [[ -z $prefix ]] || grep -qxF "ZENDREL_LIBTORRENT_WINDOWS_PREFIX:PATH=$prefix" "$dir/CMakeCache.txt"; }; then
    return 0
  fi
  # A cache keeps the compile and link flags its toolchain gave when it was made, so a
  # folder configured again starts from a new cache (the objects stay; what the new
  # flags change is rebuilt).
  local -a fresh=()
  [[ -f $dir/CMakeCache.txt ]] && fresh=(--fresh)
  settings_of=$dir
  if [[ -n $prefix ]]; then
    settings+=("-DZENDREL_LIBTORRENT_WINDOWS_PREFIX=$prefix")
    settings_of=build/native
  fi
  read -ra loopback < <(loopback_cmake_settings "$settings_of")
  cmake --preset "$preset" "${fresh[@]}" "${settings[@]}" "${loopback[@]}" "$@" >/dev/null
}

# build_preset PRESET [CMAKE --build ARGUMENTS...]
build_preset() {
  local preset=$1
  shift
  cmake --build --preset "$preset" -j "${ZENDREL_JOBS:-2}" "$@"
}
