#!/usr/bin/env bash
# Installs the Debian packages that a task needs, only when some are missing.
#   scripts/install-deps.sh server    build and run the server (scripts/run-server.sh)
#   scripts/install-deps.sh package   build the Debian package (scripts/package.sh)
#   scripts/install-deps.sh test      all of the above plus the tests, fuzzing and benchmarks
# The names are those that exist on Debian 12 and 13 alike (no version in a name).
set -euo pipefail

server=(g++ cmake ninja-build pkgconf libasio-dev qt6-base-dev libsystemd-dev)
package=(g++ cmake ninja-build pkgconf libasio-dev libsystemd-dev dpkg-dev file)
# systemd for systemd-analyze, lintian and adduser to check the package, clang and its
# sanitizer runtime for fuzzing.
tests=("${server[@]}" "${package[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev lintian
  systemd adduser)

packages=()
for task in "${@:-test}"; do
  case "$task" in
    server) packages+=("${server[@]}") ;;
    package) packages+=("${package[@]}") ;;
    test) packages+=("${tests[@]}") ;;
    *) echo "usage: $0 [server|package|test]..." >&2; exit 2 ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
