#!/usr/bin/env bash
# Installs what is missing, builds the server and runs it in ./run, which holds server.ini,
# liste_fp.txt and the log files. A first run writes a server.ini with fresh random passwords.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh server
# Only the server: the tests and benchmarks need tools a user running it does not.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_WERROR=OFF -DKEL_BUILD_TESTS=OFF \
  -DKEL_BUILD_BENCH=OFF >/dev/null
ninja -C build kelmorant

mkdir -p run
if [ ! -f run/server.ini ]; then
  password() { tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20; }
  umask 077
  {
    printf '[password]\r\nclient=%s\r\nadmin=%s\r\nmeteo=%s\r\n' "$(password)" "$(password)" "$(password)"
    printf '[connect]\r\nport=6809\r\n[inactiv]\r\navion=600\r\n'
    # The operators' status page, metrics and live map: http://127.0.0.1:8080/
    printf '[http]\r\nbind=127.0.0.1\r\nport=8080\r\n'
  } >run/server.ini
  echo "Created $(pwd)/run/server.ini with new random passwords; read them there."
fi
cd run
exec ../build/kelmorant
