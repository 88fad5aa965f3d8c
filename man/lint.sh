#!/bin/sh
# The manual pages render without a warning in groff and pass mandoc's lint, style included.
# Usage: lint.sh PAGE...  (the pages with their version and date, as a build writes them:
# build/<preset>/packaging/*.1; CTest runs it as man_pages_lint)
status=0
for page in "$@"; do
  for check in "groff -man -ww -z" "mandoc -Tlint"; do
    if ! output=$($check "$page" 2>&1) || [ -n "$output" ]; then
      echo "$check $page:"
      echo "$output"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "manual pages: $# passed, 0 failed"
exit $status
