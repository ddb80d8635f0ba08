# Deployment settings for builds that run on this machine: a web seed and report
# servers on loopback addresses of their own, chosen once per build folder so that
# runs side by side on a shared machine do not meet.
loopback_base() {
  local dir=$1 file=$1/loopback-base
  mkdir -p "$dir"
  if [[ ! -s $file ]]; then
    echo "127.$((100 + RANDOM % 100)).$((RANDOM % 256))" > "$file"
  fi
  cat "$file"
}

loopback_cmake_settings() {
  local base
  base=$(loopback_base "$1")
  echo "-DZENDREL_WEB_SEED_URL=http://$base.10/torrents/" \
       "-DZENDREL_REPORT_HOST_PRIMARY=$base.20" \
       "-DZENDREL_REPORT_HOST_SECONDARY=$base.21" \
       "-DZENDREL_OWN_ADDRESS_BLOCK=127.0.0.0/21"
}
