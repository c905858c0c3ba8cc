# Sourced by bench/run and scripts/screenshot: starts the device simulator and
# waits for its terminal, runs the long steps as jobs the script can stop, and
# ends every process the script started when it ends, however it ends.
# The script sets $me (its name in messages) before sourcing this.

fail() {
  echo "$me: $*" >&2
  exit 1
}

# The processes PID started, and theirs.
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}

running() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null) && [ -n "$s" ] && [ "${s:0:1}" != Z ]; }

# Ends the script's background jobs and everything they started: TERM, and KILL
# what is left after two seconds.
stop_jobs() {
  local pids=() pid left
  for pid in $(jobs -p); do pids+=("$pid" $(descendants "$pid")); done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 40); do
    left=()
    for pid in "${pids[@]}"; do running "$pid" && left+=("$pid"); done
    [ ${#left[@]} -gt 0 ] || break
    sleep 0.05
  done
  for pid in "${pids[@]}"; do running "$pid" && kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null || true
}

# At exit: stop the jobs, then run the script's own clean-up (its arguments).
# INT and TERM end the script through its EXIT trap.
on_exit() {
  # shellcheck disable=SC2064
  trap "status=\$?; stop_jobs; $*; exit \$status" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Runs a command as a job and waits for it, so that INT and TERM reach the
# script's trap at once rather than when the command ends. Its exit status.
job() {
  "$@" &
  wait $!
}

# Starts the simulator (the command given) as a job, its output in OUT and its
# diagnostics in ERR, and waits until it has printed its terminal's path: sets
# $sim and $port. Fails when it ends first, or prints nothing within
# KTR_SIM_START_SECONDS (60) seconds: a loaded machine may take long.
start_simulator() {
  local out=$1 err=$2; shift 2
  "$@" > "$out" 2> "$err" &
  sim=$!
  port=
  local limit=$((SECONDS + ${KTR_SIM_START_SECONDS:-60})) alive
  while :; do
    alive=0
    running "$sim" && alive=1
    if IFS= read -r port < "$out" && [ -n "$port" ]; then return 0; fi
    [ "$alive" = 1 ] || { cat "$err" >&2; fail "the simulator ended before it printed its terminal"; }
    [ "$SECONDS" -lt "$limit" ] || fail "the simulator printed no terminal within ${KTR_SIM_START_SECONDS:-60} s"
    sleep 0.05
  done
}

stop_simulator() {
  kill -TERM "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
