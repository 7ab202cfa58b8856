# Shared by scripts/demo and scripts/screenshots: build the programs, give each run a home of its
# own, start the reference server and a display.

ov_build() {
  local build=$1
  # An existing build tree keeps its configuration (scripts/test makes the same one).
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_WERROR=ON >/dev/null
  fi
  cmake --build "$build" -j2 --target ovserver ovc ovclient
}

# ov_home DIR: HOME and the XDG folders inside DIR, so the user's own configuration stays untouched.
ov_home() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  export HOME="$dir/home"
  export XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config"
  export XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/run"
}

# ov_server BUILD DATA_DIR LOG [SEEDING...]: starts ovserver on a free loopback port and waits until
# it serves; sets OV_PORT and OV_SERVER_PID.
ov_server() {
  local build=$1 data=$2 log=$3
  shift 3
  "$build/server/ovserver" --port 0 --data "$data" "$@" >"$log" 2>&1 &
  OV_SERVER_PID=$!
  local i
  for i in $(seq 1 300); do
    if grep -q '^ready' "$log"; then
      OV_PORT=$(sed -n '1s/.*://p' "$log")
      return 0
    fi
    kill -0 "$OV_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "ovserver did not start:" >&2
  cat "$log" >&2
  return 1
}

# ov_xvfb: a virtual display with a window manager; sets DISPLAY, OV_XVFB_PID and OV_WM_PID.
# OV_XVFB_SCREEN overrides its size (e.g. 2560x1800x24 for a look at QT_SCALE_FACTOR=2).
ov_xvfb() {
  local n
  for n in $(seq 91 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 "${OV_XVFB_SCREEN:-1280x900x24}" -nolisten tcp >/dev/null 2>&1 &
  OV_XVFB_PID=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  openbox >/dev/null 2>&1 &
  OV_WM_PID=$!
  sleep 0.5
}

# ov_wait_for FILE TEXT [SECONDS]: until FILE holds TEXT.
ov_wait_for() {
  local file=$1 text=$2 seconds=${3:-60} i
  for i in $(seq 1 $((seconds * 10))); do
    grep -q -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for \"$text\" in $file" >&2
  return 1
}
