#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need, on a fresh Debian 12 machine.
# Safe to run again: it only adds what is missing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

backports=/etc/apt/sources.list.d/bookworm-backports.list
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo 'deb http://deb.debian.org/debian bookworm-backports main' | $SUDO tee "$backports" >/dev/null
fi

# FreeRDP 3 and the libwayland it is built against come from backports only; libudev-dev must
# match the backported libudev1 that weston and xrdp pull in.
backported=(freerdp3-dev libwinpr3-dev libwayland-dev libudev-dev freerdp3-shadow-x11 freerdp3-x11 weston xrdp xorgxrdp)

packages=(
    build-essential cmake pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-wayland-dev
    qt6-httpserver-dev qt6-websockets-dev qtkeychain-qt6-dev libqt6opengl6-dev libqt6svg6
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-window
    qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtquick-layouts
    qt6-qpa-plugins qt6-wayland
    libusb-1.0-0-dev libspdlog-dev libfmt-dev wayland-protocols libgles-dev libegl-dev
    libgl1-mesa-dri mesa-utils
    openssl ca-certificates xvfb imagemagick xdotool x11-utils x11-xserver-utils xauth
    fuse3 sway wtype wl-clipboard gnome-keyring dbus dbus-x11 libsecret-tools xdg-desktop-portal
    procps psmisc iproute2 netcat-openbsd python3
)

missing=()
for p in "${packages[@]}" "${backported[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports "${backported[@]}"
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
echo "setup: done"
