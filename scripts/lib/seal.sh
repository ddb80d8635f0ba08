# seal_this_script SCRIPT [ARG...], called by a script right after its installs and
# builds (which reach the package registry): from there on SCRIPT runs again from
# its start, sealed (scripts/lib/sealed), with the same arguments; its installs and
# builds then find nothing to do. Already sealed, it only checks that it is.
seal_this_script() {
  local sealed
  sealed="$(dirname "${BASH_SOURCE[0]}")/sealed"
  if [[ ${ZENDREL_SEALED:-} == 1 ]]; then
    "$sealed" --check
  else
    exec "$sealed" "$@"
  fi
}
