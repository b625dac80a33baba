#!/bin/sh
# Installs the Debian packages of the named groups of tools/debian-packages.txt that are not
# installed yet (`install-deps.sh build test` is what make test runs). As root it uses apt-get;
# otherwise it names what is missing and how to install it.
set -u
list="$(dirname "$0")/debian-packages.txt"
[ $# -gt 0 ] || { echo "usage: install-deps.sh GROUP..." >&2; exit 2; }

wanted=""
for group in "$@"; do
  packages=$(awk -v group="$group" '!/^#/ && $2 == group { print $1 }' "$list")
  [ -n "$packages" ] || { echo "install-deps.sh: no package of group '$group' in $list" >&2; exit 2; }
  wanted="$wanted $packages"
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=""
for p in $wanted; do
  installed "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Install them with: sudo apt-get install$missing" >&2
  exit 1
fi

echo "Installing:$missing"
# Recommends stay out: every package a check needs is listed by name, so the outcome does not
# depend on how apt is set up on this machine.
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -q && apt-get install -y -q --no-install-recommends $missing; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "install-deps.sh: apt-get could not install:$missing (its last lines are above)" >&2
  exit 1
fi
left=""
for p in $missing; do
  installed "$p" || left="$left $p"
done
if [ -n "$left" ]; then
  echo "install-deps.sh: apt-get ended well, yet these are still not installed:$left" >&2
  exit 1
fi
