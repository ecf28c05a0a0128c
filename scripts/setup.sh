#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run again.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-16 libclang-rt-16-dev lld
  # libraries
  libsqlite3-dev sqlite3 nlohmann-json3-dev libssl-dev uuid-dev libsecret-1-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev libicu-dev libfyaml-dev libxml2-dev
  libtomlplusplus-dev libcpp-httplib-dev ca-certificates
  # the desktop's proxy setting: GIO's headers (GIO itself is opened at run time), its resolvers and
  # GNOME's proxy schema
  libglib2.0-dev glib-networking gsettings-desktop-schemas
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-noto-core fonts-noto-cjk
  # the window's own WebDriver (WebKitWebDriver), for the window tests
  webkit2gtk-driver
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev gnome-keyring dbus libsecret-tools
  xvfb xauth chromium minisign nodejs
  # a YAML 1.1 reader, to check the YAML writer against one
  python3-yaml
  # the real-client checks: a network namespace with loopback alone (ip), the fake service's answers (jq),
  # the pseudo-terminal driver (python3)
  iproute2 jq python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's node modules, when the page exists.
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/ui_modules.sh" "$here/ui"
