# Sourced by the scripts that need Debian packages: ensure_packages installs
# the named packages that are missing (as root, without questions) and leaves
# their names in the array `installed`, so a caller can act on what is new.
# PACKAGES_BEFORE_INSTALL, when set, is a command run once before installing.
ensure_packages() {
  installed=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || installed+=("$p")
  done
  [ ${#installed[@]} -gt 0 ] || return 0
  echo "Installing: ${installed[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "the packages ${installed[*]} are missing; run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "${PACKAGES_BEFORE_INSTALL:-}" ]; then eval "$PACKAGES_BEFORE_INSTALL"; fi
  apt-get update -qq
  apt-get install -y -qq "${installed[@]}"
}
