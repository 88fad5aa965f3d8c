#!/bin/sh
# Checks the Wine wrapper on its own: started with no wineserver running, a Windows program's
# output pipe closes when the program ends (Wine's helper processes do not hold it), and a Wine
# that cannot run programs fails with a message instead of passing quietly.
# Usage: wine_run_test.sh WRAPPER PREFIX GTEST_PROGRAM.exe BUSY_HELPER.exe
wrapper=$1 prefix=$2 program=$3 keeper=$4
export WINEPREFIX="$prefix" WINEDEBUG=-all
failed=0

# No server: the next start begins from nothing, as a first test of a run would.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1

# The listing goes through a pipe, as CTest's test discovery reads it, while another Windows
# program keeps the wineserver busy (as the tests beside it do); the pipe's end must come with
# the listing's end, not with the end of Wine's helper processes, which live as long as the
# server.
listed=$(mktemp)
started=$(date +%s)
("$wrapper" "$prefix" "$program" --gtest_list_tests | wc -l >"$listed") &
listing=$!
sleep 1
"$wrapper" "$prefix" "$keeper" 15 idle </dev/null >/dev/null 2>&1 &
keeping=$!
wait $listing
took=$(($(date +%s) - started))
lines=$(cat "$listed")
rm -f "$listed"
echo "listing: $lines lines through the pipe in $took s"
if [ "$lines" -lt 2 ] || [ "$took" -gt 25 ]; then
  echo "FAIL: the listing took $took s or came out empty"
  failed=1
fi
wait $keeping

# A Wine that cannot start a program: a clear failure of the wrapper.
fake=$(mktemp -d)
printf '#!/bin/sh\nexit 3\n' >"$fake/wine"
printf '#!/bin/sh\nexit 0\n' >"$fake/wineserver"
chmod +x "$fake/wine" "$fake/wineserver"
message=$(PATH="$fake:$PATH" "$wrapper" "$fake/prefix" "$program" 2>&1 >/dev/null)
status=$?
rm -rf "$fake"
echo "broken Wine: status $status, message: $message"
case $message in
  *"Wine cannot run programs"*) [ $status -ne 0 ] || failed=1 ;;
  *) failed=1 ;;
esac
[ $failed -eq 0 ] && echo "passed" || echo "FAILED"
exit $failed
