#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velloquent needs. The lists live in
# scripts/deps/*.txt, one package a line (# comments allowed). Quick when everything is present:
# apt-get runs only for what is missing.
#
# Another apt or dpkg run (a fresh machine's first-boot run, unattended upgrades) holds the package
# manager's locks while it works: this waits for them, up to a bound, before each apt-get. apt-get
# waits for dpkg's locks itself (DPkg::Lock::Timeout) should another run take them just after the
# wait; it does not wait for the lists lock of its update, so a failed run is tried again once the
# locks are free, within the same bound.
#
# For the tests, the environment may replace what is used (the defaults are the real ones):
#   VELLOQUENT_DEPS_DIR        the folder of the package lists
#   VELLOQUENT_APT_GET         the apt-get command
#   VELLOQUENT_APT_LOCKS       the lock files waited for, separated by spaces
#   VELLOQUENT_APT_LOCK_WAIT_S the bound of the wait, in seconds
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deps_dir="${VELLOQUENT_DEPS_DIR:-$here/deps}"
apt_get="${VELLOQUENT_APT_GET:-apt-get}"
read -r -a locks <<<"${VELLOQUENT_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock}"
# A first-boot run may take several minutes on a slow mirror.
lock_wait_s="${VELLOQUENT_APT_LOCK_WAIT_S:-600}"
lock_poll_s=1

mapfile -t wanted < <(cat "$deps_dir"/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done
# The page build needs node and npm. A machine may have them from elsewhere (another packaging that
# bundles npm with node): Debian's packages are added only for a command that is not found.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
deadline=$((SECONDS + lock_wait_s))

# The lock files among ours that a process holds now. apt and dpkg take them as POSIX record locks,
# which lslocks lists by path (another user's only when run as root).
held_locks() {
  local taken
  taken=$($sudo lslocks --noheadings --raw --output PATH 2>/dev/null || true)
  local lock
  for lock in "${locks[@]}"; do
    if grep -Fxq -- "$lock" <<<"$taken"; then printf '%s ' "$lock"; fi
  done
}

wait_for_locks() {
  local held said=""
  while held=$(held_locks) && [ -n "$held" ]; do
    if [ $SECONDS -ge $deadline ]; then
      echo "install-deps: gave up after ${lock_wait_s} s: the package manager's lock is still held (${held% }); run again once the other apt or dpkg run has finished" >&2
      return 1
    fi
    if [ -z "$said" ]; then
      echo "install-deps: waiting for the package manager's lock (${held% }), held by another apt or dpkg run, up to ${lock_wait_s} s"
      said=1
    fi
    sleep "$lock_poll_s"
  done
}

apt_run() {
  while :; do
    wait_for_locks || return 1
    local left=$((deadline - SECONDS))
    [ $left -gt 0 ] || left=1
    if $sudo "$apt_get" -o DPkg::Lock::Timeout="$left" "$@"; then return 0; fi
    # Another run may have taken a lock between the wait and apt-get's start.
    if [ -z "$(held_locks)" ] || [ $SECONDS -ge $deadline ]; then return 1; fi
  done
}

apt_run update -qq
apt_run install -y -qq --no-install-recommends "${missing[@]}"
