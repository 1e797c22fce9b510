#!/usr/bin/env bash
# Builds the Debian package of the headless server and its systemd service:
# build-pkg/kelmorant_<version>_amd64.deb (the version is the one in CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
# Debian's hardening flags (all of them); no window (a service has no display, and Qt would only add
# dependencies); libsystemd is required so the unit can wait for the server to listen.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_WERROR=OFF -DKEL_WITH_QT=OFF \
  -DKEL_WITH_SYSTEMD=ON -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
ninja -C build-pkg
rm -f build-pkg/kelmorant_*.deb
(cd build-pkg && cpack -G DEB >/dev/null)
ls build-pkg/kelmorant_*_amd64.deb
