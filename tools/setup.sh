#!/usr/bin/env bash
# Installs the Debian packages listed in tools/packages.txt that this
# machine lacks. With everything present it does nothing.
#   tools/setup.sh          every package of the list
#   tools/setup.sh --fuzz   only those the ClusterFuzzLite build needs (its
#                           lines marked "fuzz"), and those marked
#                           "fuzz-optional" where the package archive has them
set -euo pipefail

only=
case "${1-}" in
  "") ;;
  --fuzz) only=fuzz ;;
  *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
esac

list="$(dirname "$0")/packages.txt"
packages=()
optional=()
while read -r name roles; do
  name="${name%%#*}"
  if [ -z "$name" ]; then continue; fi
  if [ -z "$only" ]; then
    packages+=("$name")
  else
    case " ${roles%%#*} " in
      *" $only "*) packages+=("$name") ;;
      *" $only-optional "*) optional+=("$name") ;;
    esac
  fi
done < "$list"

installed=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" "${optional[@]}" 2>/dev/null |
  awk '$1 == "ii" { printf "%s ", $2 }' || true) "
missing=()
for package in "${packages[@]}"; do
  case "$installed" in *" $package "*) ;; *) missing+=("$package") ;; esac
done
missing_optional=()
for package in "${optional[@]}"; do
  case "$installed" in *" $package "*) ;; *) missing_optional+=("$package") ;; esac
done
wanted=("${missing[@]}" "${missing_optional[@]}")
if [ "${#wanted[@]}" -eq 0 ]; then exit 0; fi

echo "setup: installing ${wanted[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: installing these packages needs root, and there is no sudo: ${wanted[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
# rEFInd's package installs itself to the machine's EFI system partition
# unless told not to; the tests take its image from the package's own folder.
case " ${missing[*]} " in
  *" refind "*) echo "refind refind/install_to_esp boolean false" | "${as_root[@]}" debconf-set-selections ;;
esac
if ! "${as_root[@]}" apt-get update -qq >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: could not read the package archive's index" >&2
  exit 1
fi
for package in "${missing_optional[@]}"; do
  if apt-cache show "$package" >/dev/null 2>&1; then
    missing+=("$package")
  else
    echo "setup: left out, not in this machine's package archive: $package"
  fi
done
if [ "${#missing[@]}" -gt 0 ] &&
   ! "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: could not install: ${missing[*]}" >&2
  exit 1
fi
