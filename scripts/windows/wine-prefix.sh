# Sourced by the Windows test scripts: sets WINEPREFIX to build/wine under
# the checkout ($root), never the home directory, and makes the prefix on
# first use.
export WINEPREFIX=$root/build/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Without 32-bit Wine, wineboot reports the missing 32-bit helpers and exits
  # non-zero although the 64-bit prefix is made: judge by the prefix itself.
  wineboot -i || true
  wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "the Wine prefix was not made" >&2; exit 1; }
fi
