#!/usr/bin/env bash
# Installs every Debian package the project needs; does nothing when all are present.
set -euo pipefail

packages=(
  # build tools
  cmake ninja-build g++ ccache pkg-config clang clang-format libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # reference pipeline of the development-chain benchmark only; the program never links it
  libvips-dev
  # libraries the program calls
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev liblcms2-dev
  libsdl2-dev libfreetype-dev libfontconfig-dev libusb-1.0-0-dev
  # window tests (libx11-dev: a window's icon is read back as the window manager sees it); the
  # program asks the X input extension where the user presses and types (libxi-dev)
  xvfb xauth libx11-dev libxi-dev
  # a test's hand presses and clicks in real time through the X server's test input
  libxtst-dev
  # xwininfo tells when a window is up
  x11-utils
  # the display tests run again under nine window managers, as users' desktops have them;
  # xfwm4, mutter, KDE's kwin and awesome want a session bus of their own, kwin its window frames
  # besides; mutter's focus following the mouse is set through the session's settings store
  openbox xfwm4 mutter fluxbox blackbox kwin-x11 kwin-style-breeze dbus-daemon dbus-bin
  awesome fvwm twm dconf-gsettings-backend
  # install checks: the menu entry's validator, the type database and the desktop's
  # own file-type query (xdg-mime, which asks gio); xdg-open also opens the user guide
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin
  # ... the metainfo's validator, and the Debian package built (dpkg-shlibdeps finds its
  # dependencies) and installed into a scratch root
  appstream dpkg-dev fakeroot
  # ... and checked by Debian's own package checker
  lintian
  # ... and the installed program quit with its own key, as a user would
  xdotool
  # fonts the text tests pin: a Latin face and a small Japanese and Korean fallback
  fonts-dejavu-core fonts-wqy-microhei
  # independent readers that tests run on our output files
  libjpeg-turbo-progs libtiff-tools libimage-exiftool-perl liblcms2-utils libxml2-utils
  # public-domain and CC0 photographs the sample folder's raw files are made from
  python3-skimage
)

# A package whose triggers have not run yet (another installation is under way) is
# installed: it works, and dpkg runs its triggers when that installation ends.
missing=()
for p in "${packages[@]}"; do
  case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" in
  "install ok installed" | "install ok triggers-pending" | "install ok triggers-awaited") ;;
  *) missing+=("$p") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another installation on the machine holds the package lock for a while: wait for it
# (up to 20 minutes) instead of failing at once.
wait_for_lock=(-o DPkg::Lock::Timeout=1200)
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" update
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" install -y --no-install-recommends "${missing[@]}"
