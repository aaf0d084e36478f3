#!/usr/bin/env bash
# Runs a command with PipeWire 1.4 in place of the system's PipeWire, and
# exits with its status; without a command, prints that environment as
# `export` lines:
#
#   scripts/pipewire-1.4.sh ctest --test-dir build -R Jack
#   scripts/pipewire-1.4.sh build/tools/velcadi-cli ports
#   eval "$(scripts/pipewire-1.4.sh)"
#   scripts/pipewire-1.4.sh --root      # prints the folder it is unpacked in
#
# The first run fetches PipeWire 1.4 from Debian's bookworm-backports (about
# 3 MB: pipewire-bin, pipewire-jack, libpipewire-0.3-0, libpipewire-0.3-modules,
# libspa-0.2-modules) with an apt configuration of its own and unpacks it
# into $VELCADI_PIPEWIRE_1_4_CACHE (default ~/.cache/velcadi/pipewire-1.4);
# nothing is installed, and the system's apt lists and PipeWire stay as they
# are. Later runs use what is there.
#
# The environment: LD_LIBRARY_PATH first finds that PipeWire's JACK library
# (as pw-jack does) and its libpipewire; PIPEWIRE_MODULE_DIR, SPA_PLUGIN_DIR,
# SPA_DATA_DIR and PIPEWIRE_CONFIG_DIR point its clients and server at its own
# modules, plugins and configuration; VELCADI_PIPEWIRE names its server
# program, which the tests' private servers run (tests/support/JackServer.h).
set -euo pipefail

cache=${VELCADI_PIPEWIRE_1_4_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velcadi/pipewire-1.4}
suite=bookworm-backports
wanted=1.4
packages=(pipewire-bin pipewire-jack libpipewire-0.3-0 libpipewire-0.3-modules libspa-0.2-modules)

die() {
  echo "pipewire-1.4: $*" >&2
  exit 125
}

for tool in apt-get apt-cache dpkg-deb flock; do
  command -v "$tool" >/dev/null || die "'$tool' is missing"
done

# apt with a configuration of its own: Debian's backports as its only source,
# its lists, cache and (empty) status in the cache folder.
private_apt() {
  local apt=$cache/apt
  mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/state/status"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
    >"$apt/sources.list"
  {
    echo "Dir::Etc::SourceList \"$apt/sources.list\";"
    echo "Dir::Etc::SourceParts \"$apt/sources.list.d\";"
    echo "Dir::State \"$apt/state\";"
    echo "Dir::State::status \"$apt/state/status\";"
    echo "Dir::Cache \"$apt/cache\";"
    # As root, apt would fetch as the user _apt, who may not write here.
    [[ $(id -u) -eq 0 ]] && echo 'APT::Sandbox::User "root";'
  } >"$apt/apt.conf"
  echo "$apt/apt.conf"
}

# $cache/root: the packages unpacked; $cache/version: their version.
prepare() {
  local config version download package
  config=$(private_apt)
  APT_CONFIG=$config apt-get -qq update || die "cannot read Debian's $suite lists"
  version=$(APT_CONFIG=$config apt-cache policy pipewire-bin | awk '/Candidate:/ { print $2 }')
  [[ $version == "$wanted".* ]] || die "$suite offers pipewire-bin '${version:-none}', not $wanted"
  download=$(mktemp -d)
  # shellcheck disable=SC2064 # expand now: the folder is this call's
  trap "rm -rf '$download'" RETURN
  (cd "$download" && APT_CONFIG=$config apt-get -qq download "${packages[@]/%/=$version}") ||
    die "cannot download PipeWire $version"
  rm -rf "$cache/root.new"
  mkdir -p "$cache/root.new"
  for package in "$download"/*.deb; do
    dpkg-deb -x "$package" "$cache/root.new"
  done
  [[ -x $cache/root.new/usr/bin/pipewire ]] || die "PipeWire $version holds no usr/bin/pipewire"
  rm -rf "$cache/root"
  mv "$cache/root.new" "$cache/root"
  echo "$version" >"$cache/version"
}

mkdir -p "$cache"
if [[ ! -s $cache/version || ! -x $cache/root/usr/bin/pipewire ]]; then
  # One preparation at a time: other worktrees may share the cache.
  exec {lock}>"$cache/.lock"
  flock "$lock"
  if [[ ! -s $cache/version || ! -x $cache/root/usr/bin/pipewire ]]; then
    echo "pipewire-1.4: fetching PipeWire $wanted from $suite into $cache (once)" >&2
    prepare
  fi
  flock -u "$lock"
fi

root=$cache/root
if [[ ${1:-} == --root ]]; then
  echo "$root"
  exit 0
fi
libs=$(dirname "$(echo "$root"/usr/lib/*/libpipewire-0.3.so.0)")
[[ -d $libs/pipewire-0.3/jack ]] || die "$root holds no PipeWire JACK library"
export LD_LIBRARY_PATH="$libs/pipewire-0.3/jack:$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PIPEWIRE_MODULE_DIR=$libs/pipewire-0.3
export SPA_PLUGIN_DIR=$libs/spa-0.2
export SPA_DATA_DIR=$root/usr/share/spa-0.2
export PIPEWIRE_CONFIG_DIR=$root/usr/share/pipewire
export VELCADI_PIPEWIRE=$root/usr/bin/pipewire

if [[ $# -eq 0 ]]; then
  for name in LD_LIBRARY_PATH PIPEWIRE_MODULE_DIR SPA_PLUGIN_DIR SPA_DATA_DIR PIPEWIRE_CONFIG_DIR VELCADI_PIPEWIRE; do
    echo "export $name=$(printf '%q' "${!name}")"
  done
  exit 0
fi
exec "$@"
