#!/usr/bin/env bash
# fenvista-serve installed: cmake --install into a scratch prefix puts the
# executable, its manual page and its systemd unit there, the unit names the
# installed executable and `systemd-analyze verify` finds nothing in it, and
# the installed server answers; the Debian package holds the same files
# with the unit pointing at /usr/bin.
#   install_test.sh <cmake> <cpack> <build dir>
set -euo pipefail

cmake=$1
cpack=$2
build=$3

scratch=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
for path in bin/fenvista-serve share/man/man1/fenvista-serve.1* lib/systemd/system/fenvista-serve.service; do
  compgen -G "$prefix/$path" >/dev/null || fail "$path was not installed"
done
unit=$prefix/lib/systemd/system/fenvista-serve.service
grep -qx "ExecStart=$prefix/bin/fenvista-serve --bind=127.0.0.1 --port=8080 --defaults=style=adventurer&theme=brown&size=360" "$unit" ||
  fail "the unit does not start the installed executable: $(grep ^ExecStart "$unit")"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
               "RestrictAddressFamilies=AF_INET AF_INET6"; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done

# verify reads the unit, checks that ExecStart is executable and that the
# manual page of Documentation= exists; it must say nothing at all.
status=0
MANPATH=$prefix/share/man systemd-analyze verify "$unit" >"$scratch/verify.log" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ ! -s "$scratch/verify.log" ] ||
  { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify: status $status"; }

# The installed server runs from an unrelated directory.
cd "$scratch"
"$prefix/bin/fenvista-serve" --port=0 >"$scratch/listening" 2>"$scratch/stderr" &
server=$!
for _ in $(seq 100); do [ -s "$scratch/listening" ] && break; sleep 0.1; done
url=$(sed -n 's/^fenvista-serve listening on //p' "$scratch/listening")
[ -n "$url" ] || fail "no listening line: $(cat "$scratch/listening" "$scratch/stderr")"
[ "$(curl -sS "$url/healthz")" = ok ] || fail "the installed server does not answer /healthz"
kill "$server"
wait "$server" || fail "the installed server exited with $? on SIGTERM"
server=

# The package.
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/deb/*.deb)
dpkg-deb -c "$deb" >"$scratch/contents.txt"
for path in ./usr/bin/fenvista-serve ./usr/share/man/man1/fenvista-serve.1.gz \
            ./usr/lib/systemd/system/fenvista-serve.service; do
  grep -q " $path\$" "$scratch/contents.txt" || { cat "$scratch/contents.txt" >&2; fail "$path is not in the package"; }
done
dpkg-deb -x "$deb" "$scratch/root"
grep -qx "ExecStart=/usr/bin/fenvista-serve --bind=127.0.0.1 --port=8080 --defaults=style=adventurer&theme=brown&size=360" \
  "$scratch/root/usr/lib/systemd/system/fenvista-serve.service" || fail "the packaged unit does not start /usr/bin/fenvista-serve"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libnettle8 <<<"$depends" || fail "the package does not depend on libnettle8"
# Boost.Beast is header only: nothing of it to depend on, and the old HTTP library is gone.
! grep -q -e libmicrohttpd -e libboost <<<"$depends" || fail "the package depends on $depends"

echo "fenvista-serve installs with its page and unit (verified), runs installed, and is in $(basename "$deb")"
