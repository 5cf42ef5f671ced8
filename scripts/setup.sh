#!/usr/bin/env bash
# Installs what the build, tests and benchmarks need on a fresh Debian 12 machine.
# Does nothing when everything is already present.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
          zlib1g-dev libsqlite3-dev curl clang libclang-rt-14-dev)
# The tarn shell's line editing and history at a terminal.
packages+=(libedit-dev)
# strace counts the system calls of a status request (scripts/syscalls_per_request.sh).
packages+=(strace)
# The deployment tests: several hosts behind nginx under wrk's load, the systemd units
# checked with systemd-analyze, and the pages driven in headless Chromium (with CJK fonts
# for its screenshots).
packages+=(wrk nginx-light systemd python3 chromium chromium-driver python3-selenium fonts-noto-cjk)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, for the tests that check text forms do not follow
# the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if [ ! -d /usr/share/i18n/locales ] || [ ! -f /usr/share/i18n/locales/de_DE ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends locales
  fi
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: could not generate de_DE.UTF-8" >&2
fi
