#!/usr/bin/env bash
# Installs the dependencies, builds the virtual X display server, Xzel-core,
# and starts a desktop on the first free display N (its X socket and TCP
# port 5900+N free), with an xterm and a window manager on it. Viewers
# connect to localhost:N (port 5900+N) from this machine only (localhost
# on); the classic password is new at every start, kept in a file only the
# user can read and printed once. Other arguments go to the server; with
# -help it shows its usage and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release Xzel-core
server=build/release/xzel/Xzel-core

for a in "$@"; do
  case "$a" in
    -help | -h | --help | -usage)
      # Usage output ends the server with status 1: here that is success.
      status=0
      "$server" "$@" || status=$?
      [[ $status -eq 1 ]] && exit 0
      exit "$status"
      ;;
  esac
done

# In use: an X socket or lock of the display, or anything on the port.
display_in_use() {
  local n=$1
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && return 0
  (exec 3<>"/dev/tcp/127.0.0.1/$((5900 + n))") 2>/dev/null && return 0
  return 1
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
# characters count in the classic scheme.
profile=${ZEL_PROFILE_DIR:-$HOME/.zel}
mkdir -p "$profile"
chmod 700 "$profile"
# Only the password files are made private: the server keeps the caller's
# umask.
saved_umask=$(umask)
umask 077
password=$(openssl rand -base64 48 | tr -dc 'A-Za-z0-9' | cut -c1-8)
if [[ ${#password} -ne 8 ]]; then
  echo "run.sh: could not make a password" >&2
  exit 1
fi
password_file=$profile/run-password
config_file=$profile/run-password.conf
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
chmod 600 "$password_file" "$config_file"
umask "$saved_umask"

# Set after the caller's arguments, so that no argument turns the password
# or the loopback-only listening off.
forced=(localhost=1 SecurityTypes=ZelAuth -zelconfigfile "$config_file")
# A UI program the server cannot find ends the server: without one
# installed, the server starts none.
if ! command -v zelserverui >/dev/null 2>&1 && [[ ! -x $(dirname "$server")/zelserverui ]]; then
  forced+=(StartUI=0)
fi

cleanup() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$server" ":$display" -nolisten tcp ${args[@]+"${args[@]}"} "${forced[@]}" &
server_pid=$!

# The X socket appears once the server runs.
for ((i = 0; i < 100; i++)); do
  [[ -S /tmp/.X11-unix/X$display ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    wait "$server_pid" || true
    echo "run.sh: the server did not start" >&2
    exit 1
  fi
  sleep 0.1
done

# The display has only the built-in fonts: twm's own default fonts are not
# among them.
twmrc=$profile/run-twmrc
printf '%s\n' 'TitleFont "fixed"' 'ResizeFont "fixed"' 'MenuFont "fixed"' \
  'IconFont "fixed"' 'IconManagerFont "fixed"' 'RandomPlacement' >"$twmrc"
export DISPLAY=:$display
twm -f "$twmrc" >/dev/null 2>&1 &
xterm -geometry 80x24+40+40 >/dev/null 2>&1 &

cat <<EOF

zel is serving display :$display on port $port (localhost only).
  Connect an RFB viewer on this machine to localhost:$display (or
  localhost::$port); from elsewhere through an SSH tunnel, see README.md.
  Password: $password  (also in $password_file)
  Stop: Ctrl-C here, or kill $server_pid.

EOF

status=0
wait "$server_pid" || status=$?
server_pid=
exit "$status"
