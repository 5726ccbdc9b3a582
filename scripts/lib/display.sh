# SPDX-License-Identifier: GPL-2.0-or-later
# A private X display for the scripts that show grabreel (never the user's display). Source it:
#   start_display WIDTHxHEIGHT [openbox]  starts Xvfb, and openbox on it if asked; exports DISPLAY
#   started PID                           PID is stopped too when the script ends
#   wait_for SECONDS COMMAND...           polls until COMMAND succeeds; after SECONDS says so and fails
# Everything started is stopped when the script exits, newest first, so the display goes last and no
# client sees it vanish.

display_pids=()

started() {
  display_pids+=("$1")
}

stop_started() {
  local i
  for ((i = ${#display_pids[@]} - 1; i >= 0; i--)); do
    kill "${display_pids[i]}" 2>/dev/null || true
    wait "${display_pids[i]}" 2>/dev/null || true
  done
}
trap stop_started EXIT

wait_for() {
  local limit=$(($1 * 20)) i
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "$(basename "$0"): gave up waiting for: $*" >&2
  return 1
}

start_display() {
  local size=$1 manager=${2:-} number fd
  # Xvfb writes the display number it took once it accepts connections.
  exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp 2>/dev/null)
  started $!
  if ! read -r -t 10 -u "$fd" number; then
    echo "$(basename "$0"): Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
  if [ "$manager" = openbox ]; then
    openbox >/dev/null 2>&1 &
    started $!
    wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK
  fi
}
