#!/usr/bin/env bash
# The package test: builds the Debian package, checks it with lintian, installs it into
# this machine with dpkg -i, runs the installed programs as an ordinary member of the
# group "stampline" (--version, a demo station, a simulated START, a start in the
# station's own folder), then purges the package and checks that nothing it installed is
# left. Runs as root on a machine where the package is not installed; the programs are
# built with the default preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${STAMPLINE_JOBS:-2}

fail() { echo "package test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installs a package into the machine: run it as root"
if dpkg-query -W -f='${Status}' stampline 2>/dev/null | grep -q 'install ok'; then
  fail "the package stampline is installed on this machine already; not touching it"
fi

echo "== Building the package"
rm -rf build/package
cmake --build --preset default -j "$jobs" --target package
debs=(build/package/stampline_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in build/package"
deb=${debs[0]}
dpkg-deb --field "$deb" Package Version Depends
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "Depends lacks the shared-library dependencies"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

user=stampline-pkgtest
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  set +e
  userdel "$user" >/dev/null 2>&1
  dpkg-query -W stampline >/dev/null 2>&1 && dpkg --purge stampline >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# What the package installs (files and links; directories it may share with others).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' >"$work/files"

echo "== dpkg -i"
dpkg -i "$deb"

check_rights() {
  getent group stampline >/dev/null || fail "no group stampline"
  for program in /usr/bin/stampline-sata /usr/bin/stampline-usb; do
    [ "$(stat -c '%U:%G %a' "$program")" = "root:stampline 750" ] || fail "$program: $(stat -c '%U:%G %a' "$program")"
    caps=$(getcap "$program")
    echo "$caps"
    # A file system without extended attributes cannot hold the capability; postinst then
    # says so, and the simulated station below does not need it.
    [ -z "$caps" ] || echo "$caps" | grep -q 'cap_sys_rawio=ep$' || fail "$program: unexpected capabilities: $caps"
  done
  [ "$(stat -c '%a' /usr/bin/stampline-simgen)" = 755 ] || fail "stampline-simgen is not a plain program"
  [ "$(stat -c '%U:%G %a' /var/lib/stampline)" = "root:stampline 2775" ] ||
    fail "/var/lib/stampline: $(stat -c '%U:%G %a' /var/lib/stampline)"
}
echo "== Rights after installation"
check_rights
# Installing again (as an upgrade does) replaces the programs, which loses their
# capability; the maintainer scripts must set everything up again.
dpkg -i "$deb" >/dev/null
echo "== Rights after installing again"
check_rights

echo "== The installed programs, run by an ordinary member of the group"
useradd --no-create-home --home-dir "$work" --gid nogroup --groups stampline --shell /bin/sh "$user"
chown "$user" "$work"
# setpriv keeps root's capabilities up to the exec it makes; a shell in between runs the
# program with the user's rights only, as a login would.
as_user() { setpriv --reuid "$user" --regid nogroup --init-groups --reset-env -- /bin/sh -c 'exec "$@"' sh "$@"; }
# Someone outside the group may not run the station programs.
if setpriv --reuid nobody --regid nogroup --clear-groups -- /bin/sh -c 'exec "$@"' sh /usr/bin/stampline-sata \
  --version >/dev/null 2>&1; then
  fail "a user outside the group ran stampline-sata"
fi

as_user /usr/bin/stampline-sata --version | tee "$work/version"
grep -qx "stampline-sata $(dpkg-deb --field "$deb" Version)" <(head -1 "$work/version") || fail "--version: wrong project version"
grep -q '^Tool version ' "$work/version" || fail "--version: no tool version"

as_user stampline-simgen demo "$work/demo" --drives 2 --faulty 0
set +e
as_user stampline-sata --headless --home "$work/demo" --simulate "$work/demo/station.ini" --time-scale 0.01 --start \
  >"$work/list"
status=$?
set -e
cat "$work/list"
[ "$status" -eq 0 ] || fail "the simulated START ended with status $status"
[ "$(grep -cE '\| Pass$' "$work/list")" -eq 2 ] || fail "expected two passing drives"
ls "$work/demo/log" | grep -q '\.txt$' || fail "no production log written"

# Without --home the installed program keeps its files in the station's folder, which
# the group may write to: the engineer puts the settings, the flash list and the images
# there, the program writes its log folder and saves the settings on exit
# (group-writable, so that every operator may rewrite them).
as_user cp "$work/demo/Stampline.ini" "$work/demo/FlashList.ini" "$work/demo/"*.bin /var/lib/stampline/
as_user chmod g+w /var/lib/stampline/Stampline.ini
as_user stampline-sata --headless --simulate "$work/demo/station.ini" --time-scale 0.01 --refresh >/dev/null
grep -q '^\[TestItems\]' /var/lib/stampline/Stampline.ini || fail "the settings were not saved"
for f in /var/lib/stampline/Stampline.ini /var/lib/stampline/log /var/lib/stampline/log/*; do
  [ -e "$f" ] || fail "$f was not written"
  mode=$(stat -c '%G %A' "$f")
  [[ $mode == "stampline "?????w* ]] || fail "$f is not writable for the group: $mode"
done

echo "== dpkg --purge"
dpkg --purge stampline
left=0
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done <"$work/files"
for f in /var/lib/stampline /usr/share/doc/stampline; do
  [ ! -e "$f" ] || { echo "left behind: $f" >&2; left=1; }
done
getent group stampline >/dev/null && { echo "left behind: the group stampline" >&2; left=1; }
dpkg-statoverride --list | grep -q stampline && { echo "left behind: a stat override" >&2; left=1; }
[ "$left" -eq 0 ] || fail "the purge left files behind"
echo "Nothing the package installed is left ($(wc -l <"$work/files") files checked, the group, the overrides, /var/lib/stampline)."
