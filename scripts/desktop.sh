#!/usr/bin/env bash
# Starts a desktop on the virtual X display server given first (run.sh
# passes the one it built): the first free display N (its X socket and TCP
# port 5900+N free on IPv4 and IPv6 loopback), an xterm under the pointer
# and a window manager on it. Viewers connect to localhost:N (port 5900+N)
# from this machine only (localhost on); the password is new at every
# start, kept in a file of the display's own that only the user can read,
# and printed once. The X display admits only clients holding the cookie of
# its authority file. Other arguments go to the server.
# Usage: desktop.sh SERVER [ARGUMENT...]
set -euo pipefail
if (($# < 1)); then
  echo "usage: desktop.sh SERVER [ARGUMENT...]" >&2
  exit 2
fi
server=$1
shift

# Anything listening on the port, on either loopback address.
port_in_use() {
  local port=$1
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
  (exec 3<>"/dev/tcp/::1/$port") 2>/dev/null && return 0
  return 1
}
# In use: an X socket or lock of the display, or anything on the port.
display_in_use() {
  local n=$1
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && return 0
  port_in_use $((5900 + n))
}
# A display or port among the arguments is taken as given.
display=
port=
args=()
for a in "$@"; do
  case "$a" in
    :[0-9]*) display=${a#:} ;;
    *)
      args+=("$a")
      case "$a" in RfbPort=* | PortNumber=*) port=${a#*=} ;; esac
      ;;
  esac
done
if [[ -z $display ]]; then
  for ((n = 0; n < 100; n++)); do
    if ! display_in_use "$n"; then
      display=$n
      break
    fi
  done
fi
if [[ -z $display ]]; then
  echo "run.sh: no free display between :0 and :99" >&2
  exit 1
fi
# The server's default port of the display.
if [[ -z $port ]]; then
  if ((display < 100)); then
    port=$((5900 + display))
  else
    port=$((7000 + display + 100 * (display / 100 - 1)))
  fi
fi

# A new random classic password at every start. Only its first 8
# characters count in the classic scheme. Each display has files of its
# own, so that a second desktop of the same user leaves the first one's
# password as it was printed.
profile=${ZEL_PROFILE_DIR:-$HOME/.zel}
mkdir -p "$profile"
chmod 700 "$profile"
# Only the password and authority files are made private: the server keeps
# the caller's umask.
saved_umask=$(umask)
umask 077
password=$(openssl rand -base64 48 | tr -dc 'A-Za-z0-9' | cut -c1-8)
if [[ ${#password} -ne 8 ]]; then
  echo "run.sh: could not make a password" >&2
  exit 1
fi
password_file=$profile/run-password-$display
config_file=$profile/run-password-$display.conf
rm -f "$password_file" "$config_file"
printf '%s\n' "$password" >"$password_file"
# The server keeps the password in the classic obfuscated form: DES under
# the system's obfuscation key, each key byte's bits reversed as the RFB
# password scheme takes them.
stored=$(printf '%s' "$password" |
  openssl enc -des-ecb -nopad -K 3a7859ce2b04d16f -provider legacy -provider default |
  od -An -tx1 | tr -d ' \n')
if [[ ${#stored} -ne 16 ]]; then
  echo "run.sh: could not store the password (openssl's legacy provider missing?)" >&2
  exit 1
fi
printf 'Password=%s\n' "$stored" >"$config_file"

# The X display's cookie: without -auth the X server lets every local user
# in.
xauthority=$profile/run-xauth-$display
rm -f "$xauthority"
# Made empty first: xauth warns about a file that does not exist.
: >"$xauthority"
cookie=$(openssl rand -hex 16)
if [[ ${#cookie} -ne 32 ]]; then
  echo "run.sh: could not make an X cookie" >&2
  exit 1
fi
xauth -q -f "$xauthority" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
chmod 600 "$password_file" "$config_file" "$xauthority"
umask "$saved_umask"

# Set after the caller's arguments, so that no argument turns the password
# or the loopback-only listening off. The classic type and the user-name
# and password method of the later generations both check the printed
# password: the server's default for the latter is the host's accounts.
forced=(localhost=1 SecurityTypes=ZelAuth Authentication=ZelAuth -zelconfigfile "$config_file")
# A UI program the server cannot find ends the server: without one
# installed, the server starts none.
if ! command -v zelserverui >/dev/null 2>&1 && [[ ! -x $(dirname "$server")/zelserverui ]]; then
  forced+=(StartUI=0)
fi

# The prompt comes back only once the server has ended (it removes its
# sockets and files on the way out).
cleanup() {
  if [[ -n ${server_pid:-} ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server and every client it starts (the UI program) find the cookie.
export XAUTHORITY=$xauthority
"$server" ":$display" -nolisten tcp -auth "$xauthority" ${args[@]+"${args[@]}"} "${forced[@]}" &
server_pid=$!

server_ended() {
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  echo "run.sh: the server did not start (exit status $status)" >&2
  exit 1
}

# The X socket appears once the server runs.
for ((i = 0; i < 100; i++)); do
  [[ -S /tmp/.X11-unix/X$display ]] && break
  kill -0 "$server_pid" 2>/dev/null || server_ended
  sleep 0.1
done

# The server listens on loopback of both families, or on IPv4 alone where
# the host has no IPv6 loopback; when one of them is taken it listens on
# neither. Only a listener of this server counts.
families=(127.0.0.1)
if grep -qs ' lo$' /proc/net/if_inet6; then
  families+=('[::1]')
fi
listening() {
  local address
  for address in "${families[@]}"; do
    ss -Hltnp "src $address:$port" 2>/dev/null | grep -q "pid=$server_pid," || return 1
  done
}
for ((i = 0; i < 100; i++)); do
  listening && break
  kill -0 "$server_pid" 2>/dev/null || server_ended
  sleep 0.1
done
if ! listening; then
  echo "run.sh: the server does not listen on port $port of ${families[*]}" \
    "(taken by another program?); stopping it" >&2
  exit 1
fi

# The display has only the built-in fonts: twm's own default fonts are not
# among them.
twmrc=$profile/run-twmrc
printf '%s\n' 'TitleFont "fixed"' 'ResizeFont "fixed"' 'MenuFont "fixed"' \
  'IconFont "fixed"' 'IconManagerFont "fixed"' 'RandomPlacement' >"$twmrc"
export DISPLAY=:$display
# twm gives the keys to the window under the pointer, which the X server
# puts in the middle of the first screen: the xterm goes there, so that the
# first keys a viewer types reach it.
read -r width height < <(xwininfo -root -display ":$display.0" |
  awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w, h }')
x=$((width / 2 - 200))
y=$((height / 2 - 100))
((x < 0)) && x=0
((y < 0)) && y=0
twm -f "$twmrc" >/dev/null 2>&1 &
xterm -geometry "80x24+$x+$y" >/dev/null 2>&1 &
# What a session start does: the root window names the desktop's user, whose
# programs (the file-operations relay among them) then act for that user.
xprop -root -display ":$display" -f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID "$(id -u)"

# A viewer's host:N form means port 5900+N: only then does it reach the
# display's port.
if ((display < 100 && port == 5900 + display)); then
  connect="localhost:$display (or localhost::$port)"
else
  connect="localhost::$port (localhost:$display does not reach it)"
fi
cat <<EOF

zel is serving display :$display on port $port (localhost only).
  Connect an RFB viewer on this machine to $connect;
  from elsewhere through an SSH tunnel, see README.md.
  Password: $password  (also in $password_file)
  X authority of the display: $xauthority
  Stop: Ctrl-C here, or kill $server_pid.

EOF

status=0
wait "$server_pid" || status=$?
server_pid=
exit "$status"
