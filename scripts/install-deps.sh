#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need from Debian's
# packages. Idempotent: packages already installed are skipped, so a warm
# machine pays nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3
  # command-line peers the tests check our output against
  openssl zstd
  # objcopy, which puts a package into a section of a copy of a built program
  binutils
  # proxy daemons the HTTP client and proxy connector tests run
  tinyproxy dante-server
  # the public roots the built-in trusted-certificate bundle is made from
  ca-certificates
  # libraries
  libmbedtls-dev zlib1g-dev libzstd-dev libjpeg62-turbo-dev
  # X11 keysym definitions, read by scripts/gen-keysym-unicode.py
  x11proto-dev
  # locales the tests switch to
  locales
  # the X.Org server tree Xzel-core is built in, and what it builds with
  # (x11-xkb-utils before the tree is configured, else XKB paths go to
  # /usr/local)
  x11-xkb-utils xkb-data xorg-server-source meson x11proto-dev xtrans-dev
  libpixman-1-dev libxkbfile-dev libxfont-dev libxau-dev libxdmcp-dev nettle-dev
  xfonts-utils mesa-common-dev libgl-dev libgl1-mesa-dri
  # X clients the display tests drive
  x11-apps x11-utils x11-xserver-utils xdotool xterm libx11-dev libxfixes-dev
  # the desktops the capture agent shares, and the clipboard tools its tests
  # copy and paste with; the X extension headers it builds with
  xvfb xclip xsel libxext-dev libxtst-dev libxdamage-dev libxrandr-dev
  # the desktop scripts/run.sh starts: a terminal, a small window manager and
  # the X authority tool
  xterm twm xauth
  # the Avahi daemon the DNS-SD tests run on a private bus (in namespaces of
  # its own: unshare, ip), its command-line peers, and the Avahi headers
  # (types only: the libraries are bound at run time)
  avahi-daemon avahi-utils dbus libavahi-client-dev iproute2 util-linux
  # the PAM headers (types only: libpam is bound at run time) and the
  # modules the system-account tests stack, with the one-time-code module
  # and the tool that makes its codes for the interactive logins; libcrypt,
  # which the sanitized programs load from the start for pam_unix
  libpam0g-dev libpam-modules libpam-oath oathtool libcrypt-dev
  # the RADIUS server the RADIUS logins are tested against
  freeradius
  # the GSSAPI and Kerberos headers (types only: the library is bound at run
  # time) and the KDC single sign-on is tested against
  libkrb5-dev krb5-kdc krb5-admin-server
  # the LDAP headers (types only: libldap is bound at run time) and the
  # directory server and tools the LDAP tests run
  libldap-dev slapd ldap-utils
  # the resampler of the audio converter; the PulseAudio headers (types only:
  # libpulse is bound at run time) and the sound server and tools the capture
  # tests run and play into
  libspeexdsp-dev libpulse-dev pulseaudio pulseaudio-utils
  # the packet dissector that checks the RTP and RTCP the media writers send
  tshark
  # the packet filter that makes a lossy loopback for the datagram
  # transport's benchmark
  nftables
  # an independent SCTP stack the datagram transport's tests run as a peer
  libusrsctp-dev
  # the Opus codec of the audio encoder (its decoder checks what viewers hear)
  libopus-dev
  # the Wayland capture agent: the client library, the scanner that turns
  # protocol files into code, xdg-shell for the tests' client, the keymap
  # library (bound at run time); the compositor the tests run headless, its
  # screenshot tool and the clipboard tools they check against
  libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev
  sway grim wl-clipboard
  # the print service the printing tests start with folders of their own
  # (never the system's), its command-line tools (lp, lpstat, cupstestppd)
  # and the filters that turn jobs into PostScript and raster (cups holds
  # pstops, which the PostScript filters run)
  cups-daemon cups-client cups-filters cups
  # the TURN server whose replies the STUN and TURN codec's tests read (the
  # tests start it with a folder of their own)
  coturn
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The tests make their own directories: the package makes none.
  echo "slapd slapd/no_configuration boolean true" | debconf-set-selections
  # Capturing needs no set-uid dumpcap: the capture tests run as root.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests start their own cupsd and turnserver: the system's stay off, so
# that nothing but them speaks on the print service's socket, and no TURN
# relay with the package's settings listens on every address.
if command -v systemctl >/dev/null 2>&1; then
  for unit in cups.service cups.socket cups.path coturn.service; do
    if systemctl is-enabled "$unit" >/dev/null 2>&1; then
      systemctl disable --now "$unit" >/dev/null 2>&1 || systemctl disable "$unit" >/dev/null 2>&1 || true
    fi
  done
fi
if [[ -x /etc/init.d/cups ]] && command -v update-rc.d >/dev/null 2>&1; then
  update-rc.d cups disable >/dev/null 2>&1 || true
  /etc/init.d/cups stop >/dev/null 2>&1 || true
fi

# Locales the tests use; generated only when one is missing.
wanted_locales=(de_DE.UTF-8 fr_FR.UTF-8 es_ES.UTF-8 pt_BR.UTF-8 en_US.UTF-8 de_DE.ISO-8859-1)
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
gen=0
for l in "${wanted_locales[@]}"; do
  norm=$(echo "$l" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/; s/iso-8859-1/iso88591/')
  if ! grep -qx "$norm" <<<"$have"; then
    name=${l%%.*}
    charset=${l#*.}
    line="$l $charset"
    [[ $charset == ISO-8859-1 ]] && line="$name $charset"
    grep -qxF "$line" /etc/locale.gen 2>/dev/null || echo "$line" >>/etc/locale.gen
    gen=1
  fi
done
if ((gen)); then
  locale-gen >/dev/null
fi
