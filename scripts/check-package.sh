#!/usr/bin/env bash
# Installs a Velcadi .deb on this machine as a user would, checks what the user
# then meets, and removes it again (also when a check fails).
#
#   scripts/check-package.sh build-package/velcadi_<version>-1_<arch>.deb
#
# Checks: the programs in /usr/bin answer --version and --help and find every
# library; the desktop entry and the metainfo pass their validators; the .syx
# type is in the desktop's file type database; the icon and man pages are in
# place; after the removal none of it is left.
set -euo pipefail

if [[ $# -ne 1 || ! -f $1 ]]; then
  echo "usage: scripts/check-package.sh PACKAGE.deb" >&2
  exit 2
fi
deb=$(realpath "$1")
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' velcadi 2>/dev/null | grep -q 'install ok installed'; }
fail() {
  echo "check-package: $*" >&2
  exit 1
}

# Never replace, and then remove, a Velcadi that someone installed here.
installed && fail "velcadi is installed on this machine already; remove it first (apt-get remove velcadi)"

echo "check-package: installing $deb"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
trap '"${sudo_cmd[@]}" apt-get remove -y -qq velcadi >/dev/null || true' EXIT
installed || fail "apt-get did not install velcadi"

version=$(dpkg-query -W -f='${Version}' velcadi)
version=${version%-*} # the upstream version, without the package's release
files=$(dpkg -L velcadi)
desktop=$(grep -E '^/usr/share/applications/[^/]+\.desktop$' <<<"$files") || fail "no desktop entry"
metainfo=$(grep -E '^/usr/share/metainfo/[^/]+\.metainfo\.xml$' <<<"$files") || fail "no metainfo"

# The programs, from /usr/bin, with no display: each finds its libraries and answers.
for program in velcadi velcadi-cli korbane-emulator; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program"
  libraries=$(ldd "/usr/bin/$program") || fail "ldd cannot read /usr/bin/$program"
  ! grep 'not found' <<<"$libraries" || fail "$program misses a library"
done
[[ $(env -u DISPLAY -u WAYLAND_DISPLAY velcadi --version) == "velcadi $version" ]] ||
  fail "velcadi --version does not say $version"
[[ $(velcadi-cli --version) == "velcadi-cli (Velcadi) $version" ]] ||
  fail "velcadi-cli --version does not say $version"
# (Output captured first: grep -q ending early would break the writer's pipe.)
help=$(korbane-emulator --help) || fail "korbane-emulator --help failed"
grep -q '^Usage: korbane-emulator' <<<"$help" || fail "korbane-emulator --help shows no usage"

# The desktop: its entry and metainfo are valid, and the entry opens .syx files
# as a type that the installed database now knows.
desktop-file-validate "$desktop" || fail "$desktop is not a valid desktop entry"
appstreamcli validate --no-net "$metainfo" || fail "$metainfo is not valid metainfo"
grep -qx 'Exec=velcadi %f' "$desktop" || fail "$desktop does not start velcadi with a file"
type=$(sed -n 's/^MimeType=\([^;]*\);$/\1/p' "$desktop")
[[ -n $type ]] || fail "$desktop names no file type"
grep -qx "[0-9]*:$type:\*\.syx" /usr/share/mime/globs2 || fail "the file type database does not know $type for *.syx"
# The desktop's list of which program opens which type: a double-click opens Velcadi.
grep -q "^$type=.*$(basename "$desktop")" /usr/share/applications/mimeinfo.cache ||
  fail "the desktop does not open $type files with $(basename "$desktop")"
for icon in scalable/apps/velcadi.svg 16x16/apps/velcadi.png 48x48/apps/velcadi.png 256x256/apps/velcadi.png; do
  [[ -f /usr/share/icons/hicolor/$icon ]] || fail "no icon $icon"
done

# The man pages, as `man` finds them.
for page in velcadi velcadi-cli korbane-emulator; do
  text=$(MANWIDTH=80 man "$page" 2>/dev/null) || fail "man $page finds no page"
  grep -q "^NAME" <<<"$text" || fail "man $page shows no NAME section"
done

# Removed, nothing of it stays, and the database forgets the type.
"${sudo_cmd[@]}" apt-get remove -y -qq velcadi >/dev/null
trap - EXIT
! installed || fail "apt-get did not remove velcadi"
for file in /usr/bin/velcadi "$desktop" "$metainfo"; do
  [[ ! -e $file ]] || fail "$file stayed after the removal"
done
! grep -q ":$type:" /usr/share/mime/globs2 || fail "$type stayed in the file type database"
echo "check-package: installed, checked and removed $(basename "$deb")"
