#!/usr/bin/env bash
# Installs the Debian packages that a task needs, only when some are missing.
#   scripts/install-deps.sh server    build and run the server (scripts/run-server.sh)
#   scripts/install-deps.sh package   build the Debian package (scripts/package.sh)
#   scripts/install-deps.sh test      all of the above plus the tests, fuzzing and benchmarks
# The names are those that exist on Debian 12 and 13 alike (no version in a name); "a|b" takes
# the first that the release has.
set -euo pipefail

# nodejs for npm, which fetches the map page's libraries at build time (below: npm only when the
# machine's Node.js does not bring its own).
# libnats-dev for the cluster mode (off unless server.ini asks; the library is linked always).
server=(g++ cmake ninja-build pkgconf "libboost1.81-dev|libboost-dev" nodejs qt6-base-dev libsystemd-dev libnats-dev)
# systemd.pc names the unit directory: in systemd-dev from Debian 13 on, in systemd before.
package=(g++ cmake ninja-build pkgconf "libboost1.81-dev|libboost-dev" nodejs libsystemd-dev libnats-dev dpkg-dev file
  "systemd-dev|systemd")
# systemd for systemd-analyze, lintian and adduser to check the package, fail2ban to check its
# filter against the server's own lines, clang and its sanitizer runtime for fuzzing, promtool
# (in prometheus) for the metrics page, chromium for the map page's browser test, tzdata for
# the status document's daylight-saving test (a time zone with summer time), nats-server for the
# cluster's tests.
tests=("${server[@]}" "${package[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev lintian fail2ban
  systemd adduser prometheus chromium tzdata nats-server)

packages=()
for task in "${@:-test}"; do
  case "$task" in
    server) packages+=("${server[@]}") ;;
    package) packages+=("${package[@]}") ;;
    test) packages+=("${tests[@]}") ;;
    *) echo "usage: $0 [server|package|test]..." >&2; exit 2 ;;
  esac
done

command -v npm >/dev/null 2>&1 || packages+=(npm)

installed() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == *"install ok installed"* ]]; }
available() { [[ "$(apt-cache policy "$1" 2>/dev/null)" =~ Candidate:\ [^\(] ]]; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
update() {
  [ "$updated" -eq 1 ] || $sudo apt-get update -qq
  updated=1
}

missing=()
for entry in $(printf '%s\n' "${packages[@]}" | sort -u); do
  IFS='|' read -r -a choices <<<"$entry"
  installed "${choices[0]}" && continue
  chosen=""
  # Of alternatives, the first the release has is the one wanted, even when a later one is
  # installed (Debian 12's libboost-dev is too old where libboost1.81-dev exists).
  if [ "${#choices[@]}" -gt 1 ]; then
    first_available() {
      for choice in "${choices[@]}"; do
        if available "$choice"; then echo "$choice" && return; fi
      done
    }
    chosen=$(first_available)
    [ -n "$chosen" ] || { update; chosen=$(first_available); }
    [ -n "$chosen" ] && installed "$chosen" && continue
  fi
  missing+=("${chosen:-${choices[0]}}")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
update
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
