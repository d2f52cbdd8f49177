#!/usr/bin/env bash
# The manual page says what --help says. With help2man the page made from
# --help must be the committed one, but for help2man's own first line; without
# it, every option --help lists must be in the committed page.
set -euo pipefail
program=$1
committed=$2
made=$3  # the page the build made, or an empty string without help2man

if [ -n "$made" ]; then
  if ! diff <(grep -v '^\.\\"' "$committed") <(grep -v '^\.\\"' "$made"); then
    echo "the committed page differs from the one made from --help: copy $made to $committed" >&2
    exit 1
  fi
  exit 0
fi
status=0
page=$(sed 's/\\-/-/g' "$committed")
for option in $("$program" --help | grep -oE '^ {2,6}(-[a-z], )?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+'); do
  grep -qF -- "$option" <<<"$page" || { echo "$option is not in $committed" >&2; status=1; }
done
exit $status
