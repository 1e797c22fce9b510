#!/usr/bin/env bash
# Checks a package built by scripts/package.sh without a running systemd: its contents, lintian,
# systemd-analyze on the unit, and the packaged server started as the unit starts it.
#   scripts/check-package.sh build-pkg/kelmorant_<version>_amd64.deb
# Needs root: the maintainer script runs against an unpacked tree (DPKG_ROOT), which creates the
# kelmorant system account on this machine as an install would, and the server then runs under it.
# Run it when no other kelmorant server runs on the machine (or in a network namespace of its own).
set -euo pipefail
export LC_ALL=C
deb=$(realpath "$1")
passed=0

pass() { passed=$((passed + 1)); echo "package: ok: $1"; }
fail() {
  echo "package: FAILED: $1" >&2
  exit 1
}

root=$(mktemp -d /tmp/kelmorant-package.XXXXXX)
# Installed files are reachable by everyone, the server's user included.
chmod 755 "$root"
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -KILL "$server"; fi
  rm -rf "$root"
}
trap cleanup EXIT

# --- The archive: name, files, control fields.
contents=$(timeout 60 dpkg-deb --contents "$deb" | awk '{print $6}')
for path in ./usr/sbin/kelmorant ./lib/systemd/system/kelmorant.service ./usr/share/doc/kelmorant/copyright \
  ./usr/share/doc/kelmorant/changelog.gz ./usr/share/man/man8/kelmorant.8.gz; do
  # Debian 13 keeps units under /usr/lib; either place is a unit directory.
  alternative=${path/#.\/lib\//./usr/lib/}
  grep -qxF -e "$path" -e "$alternative" <<<"$contents" || fail "$path is not in the package"
done
pass "the binary, the unit, the man page, copyright and changelog are in the package"
# The settings are written by postinst, never shipped: a shipped file would be replaced or
# prompted about on upgrade. Under /etc the package ships only the fail2ban files, as conffiles.
fail2ban="./etc/fail2ban/filter.d/kelmorant.conf ./etc/fail2ban/jail.d/kelmorant.conf"
etc_files=$(grep '^\./etc/.*[^/]$' <<<"$contents" | sort | xargs)
[ "$etc_files" = "$fail2ban" ] || fail "files under /etc other than the fail2ban filter and jail: $etc_files"
conffiles=$(timeout 60 dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort | xargs)
[ "$conffiles" = "${fail2ban//.\//\/}" ] || fail "the conffiles are not the fail2ban files: $conffiles"
pass "under /etc only the fail2ban filter and jail, as conffiles; no server.ini"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for needed in adduser libc6 libstdc++6 libsystemd0; do
  grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done
pass "Depends: $depends"

# --- lintian: no error (its warnings and notes are printed for the reader).
lintian_out=$(timeout 300 lintian --fail-on error "$deb" 2>&1) || fail "lintian: $lintian_out"
[ -n "$lintian_out" ] && sed 's/^/package: lintian: /' <<<"$lintian_out"
pass "lintian reports no error"

# --- Unpack, then configure it as dpkg would (DPKG_ROOT keeps every path inside the tree).
timeout 60 dpkg-deb -x "$deb" "$root"
timeout 60 dpkg-deb -e "$deb" "$root/DEBIAN"
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "kelmorant_${version}_amd64.deb" ] || fail "file name $(basename "$deb") for version $version"
[ "$(timeout 10 "$root/usr/sbin/kelmorant" --version)" = "kelmorant $version" ] ||
  fail "--version does not give the package version $version"
pass "the package version $version is the one --version prints"

# What dpkg tells a maintainer script; deb-systemd-helper refuses to run without it.
export DPKG_MAINTSCRIPT_PACKAGE=kelmorant DPKG_MAINTSCRIPT_NAME=postinst
DPKG_ROOT="$root" timeout 60 "$root/DEBIAN/postinst" configure
config="$root/etc/kelmorant/server.ini"
[ "$(stat -c '%a %U:%G' "$config")" = "640 root:kelmorant" ] || fail "server.ini is $(stat -c '%a %U:%G' "$config")"
[ "$(stat -c '%U:%G' "$root/var/lib/kelmorant")" = "kelmorant:kelmorant" ] || fail "the working folder's owner"
passwords=$(grep -E '^(client|admin|meteo)=[A-Za-z0-9]{20}$' "$config" | cut -d= -f2 | sort -u | wc -l || true)
[ "$passwords" -eq 3 ] || fail "server.ini lacks three distinct random passwords: $(cat "$config")"
pass "postinst made server.ini (640 root:kelmorant, three random passwords) and the working folder"
before=$(sha256sum <"$config")
sed -i 's/^client=.*/client=chosen-by-the-operator/' "$config"
chosen=$(sha256sum <"$config")
DPKG_ROOT="$root" timeout 60 "$root/DEBIAN/postinst" configure "$version"
[ "$(sha256sum <"$config")" = "$chosen" ] && [ "$chosen" != "$before" ] || fail "an upgrade rewrote server.ini"
wanted="$root/etc/systemd/system/multi-user.target.wants/kelmorant.service"
[ -L "$wanted" ] || fail "postinst did not enable the service"
pass "an upgrade leaves server.ini as the operator left it; the service is enabled"

# --- The unit, with its paths moved into the unpacked tree so that the binary it names exists.
unit="$root/lib/systemd/system/kelmorant.service"
[ -f "$unit" ] || unit="$root/usr/lib/systemd/system/kelmorant.service"
mkdir "$root/verify"
sed -E "s#(^|[= ])(/usr/sbin|/etc/kelmorant|/var/lib/kelmorant)#\1$root\2#g" "$unit" >"$root/verify/kelmorant.service"
verify_out=$(timeout 60 systemd-analyze verify --man=no --generators=no "$root/verify/kelmorant.service" 2>&1) ||
  fail "systemd-analyze verify: $verify_out"
# It exits 0 over a directive it ignores, so any remark is a failure too.
[ -z "$verify_out" ] || fail "systemd-analyze verify: $verify_out"
pass "systemd-analyze verify accepts the unit"

# --- Start the packaged server as the unit would: its user, group, umask, working folder,
# descriptor limit, command line and the environment systemd gives a service with User=.
setting() { sed -n "s/^$1=//p" "$root/verify/kelmorant.service" | tail -n 1; }
user=$(setting User)
group=$(setting Group)
workdir=$(setting WorkingDirectory)
read -r -a command <<<"$(setting ExecStart)"
home=$(getent passwd "$user" | cut -d: -f6)
shell=$(getent passwd "$user" | cut -d: -f7)
# A fixed port would collide with anything else on the machine; everything else is as installed.
sed -i 's/^port=.*/port=0/' "$config"
client_password=$(sed -n 's/^client=//p' "$config")
: >"$root/stdout"
(
  cd "$workdir"
  umask "$(setting UMask)"
  # A container may hold the hard limit below the unit's; then the unit could not have more.
  limit=$(setting LimitNOFILE)
  [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$limit" ] && limit=$(ulimit -Hn)
  ulimit -n "$limit"
  exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" USER="$user" \
    LOGNAME="$user" SHELL="$shell" setpriv --reuid="$user" --regid="$group" --init-groups --no-new-privs \
    "${command[@]}" >"$root/stdout" 2>"$root/stderr"
) &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listen:\([0-9]*\)$/\1/p' "$root/stdout")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  if ! kill -0 "$server" 2>/dev/null && wait "$server" && [ ! -s "$root/stdout" ] && [ ! -s "$root/stderr" ]; then
    fail "the server ended at once: another kelmorant server is running on this machine (single-instance guard)"
  fi
  fail "the packaged server did not listen: $(cat "$root/stderr" 2>/dev/null)"
fi
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '#APAFR1:SERVER:KEL-MORANT:%s:a:b:c\r\n' "$client_password" >&3
IFS= read -r -t 10 welcome <&3 || fail "no answer to a pilot login"
exec 3>&-
[ "$welcome" = $'#TMserver:AFR1:KEL-MORANT connexion accept\xe9e\r' ] || fail "pilot login answered: $welcome"
pass "the packaged server, started as the unit starts it, serves a pilot login"

kill -TERM "$server"
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$server" 2>/dev/null && fail "the server did not stop within 10 s of SIGTERM"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || fail "the server exited with status $status after SIGTERM: $(cat "$root/stderr")"
log=$(find "$workdir" -name 'log_*_1.txt')
[ -n "$log" ] && [ "$(stat -c %U "$log")" = "$user" ] || fail "no log file of the server's user in $workdir"
LC_ALL=C grep -q $'^ferm\xe9 le ' "$log" || fail "the log has no closing line"
[ "$(stat -c %U "$workdir/liste_fp.txt")" = "$user" ] || fail "liste_fp.txt is not the server user's"
pass "SIGTERM stops it with status 0 and the log file ends with its closing line"

echo "package: $passed checks passed"
