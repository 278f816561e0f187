#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: it does nothing (and says nothing) when all is there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # clang and its sanitizer and libFuzzer runtimes (scripts/fuzz.sh)
  clang clang-14 libclang-rt-14-dev
  # NVIDIA driver loader headers (the NVDEC plug-in loads the driver at run time)
  libffmpeg-nvenc-dev
  # lint: clang-tidy over the compilation database (tests/player/startup)
  clang-tidy
  # test tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth unzip zip tzdata python3 binutils libjpeg-turbo-progs pngcheck strace libxml2-utils
  # the printed page checked with pdfinfo and pdftoppm; clicks on real windows under Xvfb; the
  # locales the date and time fields are tested in
  poppler-utils xdotool locales-all
  # the fonts the widget tests measure with (tests/support/fonts.conf)
  fonts-dejavu-core
  # the desktop's own tools: the player's desktop registration runs the two update tools, and its
  # tests check the result with desktop-file-validate, xdg-mime and gio
  desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin
  # libraries
  qtbase5-dev qtmultimedia5-dev libqt5opengl5-dev libqt5svg5-dev qttools5-dev-tools
  # Qt's own texts in the languages the player ships (its "Qt.qm" is built from them)
  qttranslations5-l10n
  libgl1-mesa-dri libxcb1-dev
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libboost-all-dev
  libssl-dev openssl
  zlib1g-dev libminizip-dev
  libpng-dev libjpeg62-turbo-dev
  nlohmann-json3-dev
  libcds-dev libnuma-dev uuid-dev
  # Intel decoder plug-in: the Media SDK dispatcher (API 1.35) and VA-API
  libmfx-dev libva-dev
  # sound output, and a private sound server for its tests
  libqt5multimedia5-plugins pulseaudio pulseaudio-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
