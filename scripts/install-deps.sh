#!/usr/bin/env bash
# Installs the Debian packages Zenthra builds and tests with; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev xvfb xauth fonts-dejavu-core
  iproute2 procps psmisc
  dpkg-dev man-db desktop-file-utils
  slurmctld slurmd slurm-client munge openssh-server openssh-client
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
