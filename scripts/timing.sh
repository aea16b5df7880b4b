# Sourced by the build and test scripts: `timed NAME COMMAND...` runs one step and
# prints its wall time and its CPU time (user plus system, the step's children
# included), so that a log shows what the run would take on fewer cores.
timed() {
  local name=$1 status=0
  shift
  echo "== $name ($(date -u +%H:%M:%S))"
  local TIMEFORMAT="== $name: %R s wall, %U s user + %S s system"
  time "$@" || status=$?
  if [ "$status" -ne 0 ]; then echo "== $name failed with status $status"; fi
  return "$status"
}
