#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing:
# every plain line, and the lines "PRESET: package" of the preset named as the
# argument (default: none beyond the plain lines). A package of another
# architecture ("libfreetype-dev:i386") makes that architecture known to dpkg
# first, once, and only when such a package is missing.
# As root it uses apt-get; otherwise it names what to do and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
preset=${1:-default}
wanted=()
while read -r line; do
  case "$line" in
    ''|'#'*) continue ;;
  esac
  if [[ "$line" =~ ^([A-Za-z0-9_-]+):[[:space:]]+([^[:space:]]+)$ ]]; then
    [ "${BASH_REMATCH[1]}" = "$preset" ] && wanted+=("${BASH_REMATCH[2]}")
  else
    wanted+=("$line")
  fi
done < "$here/packages.txt"
missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
# Foreign architectures the missing packages need and dpkg does not know yet.
native=$(dpkg --print-architecture)
known=" $native $(dpkg --print-foreign-architectures | tr '\n' ' ') "
foreign=()
for package in "${missing[@]}"; do
  if [[ "$package" == *:* ]]; then
    arch=${package##*:}
    if [[ "$known" != *" $arch "* ]]; then
      foreign+=("$arch")
      known+="$arch "
    fi
  fi
done
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  for arch in "${foreign[@]}"; do
    echo "Adding the $arch architecture"
    dpkg --add-architecture "$arch"
  done
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  for arch in "${foreign[@]}"; do
    echo "Missing Debian architecture: $arch (sudo dpkg --add-architecture $arch && sudo apt-get update)" >&2
  done
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
