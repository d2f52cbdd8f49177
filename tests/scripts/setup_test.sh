#!/usr/bin/env bash
# scripts/setup against stand-ins for dpkg-query, apt-get and sudo: which
# packages it installs, and that without a terminal it installs nothing
# unless given --yes.
#
#   tests/scripts/setup_test.sh PATH/TO/scripts/setup
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Every package is installed except those in $MISSING.
cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/bin/sh
for package in $MISSING; do
  [ "$package" = "$3" ] && { echo "unknown ok not-installed"; exit 0; }
done
echo "install ok installed"
STANDIN
# shellcheck disable=SC2016 # the stand-ins expand these when they run
printf '#!/bin/sh\necho "apt-get $*" >>"$LOG"\n' >"$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" LOG="$work/log"

failures=0
# check MISSING EXPECTED_STATUS EXPECTED_APT_CALLS STDERR_PATTERN ARGUMENT...
check() {
  local missing=$1 expectedStatus=$2 expectedCalls=$3 pattern=$4
  shift 4
  : >"$LOG"
  local status=0
  MISSING=$missing "$setup" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  local calls
  calls=$(cat "$LOG")
  if [ "$status" != "$expectedStatus" ] || [ "$calls" != "$expectedCalls" ] ||
    ! grep -q -- "$pattern" "$work/err" "$work/out"; then
    echo "FAILED: MISSING='$missing' setup $*: status $status, apt-get calls:"
    echo "$calls"
    cat "$work/out" "$work/err"
    failures=$((failures + 1))
  fi
}

check "" 0 "" "everything building and testing hmapconv needs is installed" --tests
check "valgrind" 0 "" "everything building hmapconv needs is installed"
check "valgrind libpng-dev" 1 "" "pass --yes"
check "valgrind libpng-dev" 0 $'apt-get update -qq\napt-get install -y -qq libpng-dev' \
  "installed libpng-dev" --yes
check "valgrind libpng-dev" 0 $'apt-get update -qq\napt-get install -y -qq libpng-dev valgrind' \
  "installed libpng-dev valgrind" --tests --yes
check "" 2 "" "unknown option '--test'" --test
exit $((failures > 0))
