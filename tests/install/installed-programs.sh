#!/usr/bin/env bash
# Installs the build into a temporary folder and starts each program from
# there, offscreen, with kvlinesim from the same folder: each finds its files
# beside itself (settings, language file), writes its log there and nowhere
# else, and ends on SIGTERM. Every wait is bounded; the temporary folder goes
# at the end, whatever happened.
#   installed-programs.sh <build dir> <cmake>
set -euo pipefail
# A command that fails outside a check says so (set -e alone ends quietly).
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
build=$1
cmake=${2:-cmake}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Says what failed, with what the programs printed.
fail() {
  echo "FAIL: $*" >&2
  for out in "$work"/*.out; do
    [ -e "$out" ] && { echo "-- $(basename "$out"):"; tail -20 "$out"; } >&2
  done
  exit 1
}

# Waits up to 30 s (sanitizer builds start slowly) for a command to succeed.
wait_for() {  # <what> <command...>
  local what=$1; shift
  for _ in $(seq 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "no $what within 30 s"
}

# Ends a program with SIGTERM and checks that the signal, nothing else, ended it.
stop() {  # <pid> <name> <expected status>
  kill -TERM "$1" 2>/dev/null || true  # one that ended already is told below
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq "$3" ] || fail "$2 ended with status $status, not $3"
}

# Whether a process holds a file open.
holds() {  # <pid> <path>
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
  done
  return 1
}

# Nothing the programs or the libraries they use write goes outside $work: the
# temporary files, kvlinesim's links, Qt's run-time folder, caches.
mkdir -p "$work/home" "$work/tmp" "$work/run" "$work/cwd"
chmod 700 "$work/run"
export HOME=$work/home TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run
export XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
unset KV_CONVERTERS

echo "== an uninstall right after the first install keeps an edited kvlinesim.conf"
first=$work/first
"$cmake" --install "$build" --prefix "$first" >/dev/null
echo "# edited by the operator" >>"$first/kvlinesim.conf"
xargs -d '\n' rm -f -- <"$build/install_manifest.txt"
grep -qF "# edited by the operator" "$first/kvlinesim.conf" || fail "an uninstall after the first install took the edited kvlinesim.conf"
rm -rf "$first"

echo "== cmake --install into $work/kolvane"
prefix=$work/kolvane
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expected="kvblackbox kvblackbox.en.lng kvcontrolext kvcontrolext.en.lng kvlinesim kvlinesim.conf kvprepare logs"
installed=$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$installed" = "$expected" ] || fail "installed: '$installed', expected: '$expected'"
[ -z "$(ls -A "$prefix/logs")" ] || fail "the logs folder is not empty"
while read -r path; do
  case $path in "$prefix"/*) ;; *) fail "installed outside the prefix: $path" ;; esac
done <"$build/install_manifest.txt"

# A reinstall keeps an edited kvlinesim.conf and replaces the programs.
echo "# edited by the operator" >>"$prefix/kvlinesim.conf"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
grep -qF "# edited by the operator" "$prefix/kvlinesim.conf" || fail "a reinstall replaced the edited kvlinesim.conf"
sed -i '$d' "$prefix/kvlinesim.conf"

# The programs run from another folder than their own: they go by their own path.
cd "$work/cwd"

# Starts kvlinesim from the folder on its default installation (two segments):
# sim is its pid, converters its KV_CONVERTERS, links the folder of its
# links, terminals the pseudo-terminals behind them.
start_linesim() {
  "$prefix/kvlinesim" >"$work/sim.out" 2>&1 &
  sim=$!
  pids+=("$sim")
  wait_for "converter paths from kvlinesim" grep -q '^KV_CONVERTERS=' "$work/sim.out"
  converters=$(sed -n 's/^KV_CONVERTERS=//p' "$work/sim.out")
  links=$(dirname "${converters%%:*}")
  terminals=$(sed -n 's/^segment [0-9]*: .* (\(.*\))$/\1/p' "$work/sim.out")
  [ "$(echo "$terminals" | wc -l)" -eq 2 ] || fail "kvlinesim serves $(echo "$terminals" | wc -l) segments, not 2"
}

stop_linesim() {
  stop "$sim" kvlinesim 0
  [ ! -e "$links" ] || fail "kvlinesim left $links behind"
}

# Root passes over file permissions and a terminal's exclusive mark: the
# programs run without those powers, as an operator's would.
as_operator=()
if [ "$(id -u)" -eq 0 ]; then
  powers=dac_override,dac_read_search,sys_admin
  as_operator=(setpriv --inh-caps=-${powers//,/,-} --bounding-set=-${powers//,/,-})
  "${as_operator[@]}" true || fail "setpriv cannot take root's powers here"
fi

# Starts the writer on a converter; its pid in prepare.
start_prepare() {  # <converter> <output>
  KV_CONVERTERS=$1 "${as_operator[@]}" "$prefix/kvprepare" >"$2" 2>&1 &
  prepare=$!
  pids+=("$prepare")
}

# However a program ended, the next one opens the terminals it held.
echo "== kvprepare on kvlinesim's first segment, ended by SIGTERM, then killed"
start_linesim
first=$(echo "$terminals" | head -1)
start_prepare "${converters%%:*}" "$work/prepare.out"
wait_for "open converter in kvprepare" holds "$prepare" "$first"
stop "$prepare" kvprepare 143
start_prepare "${converters%%:*}" "$work/prepare-again.out"
wait_for "converter open in kvprepare after the last one ended" holds "$prepare" "$first"
kill -KILL "$prepare" || fail "kvprepare ended before it was killed"
wait "$prepare" 2>/dev/null || true

echo "== kvprepare on a converter whose permissions refuse it"
refused=$work/refused-converter
: >"$refused"
chmod 000 "$refused"
start_prepare "$refused" "$work/prepare-refused.out"
told="Нет доступа к преобразователю $refused: "
told_cp1251=$(printf '%s' "$told" | iconv -f UTF-8 -t CP1251)
wait_for "permission line in $prefix/kvprepare.log" grep -sqF "$told_cp1251" "$prefix/kvprepare.log"
stop "$prepare" kvprepare 143
# The reconnect loop tried again every 100 ms meanwhile: the one line it is.
[ "$(grep -c . "$prefix/kvprepare.log")" -eq 1 ] || fail "kvprepare's log: $(iconv -f CP1251 -t UTF-8 "$prefix/kvprepare.log")"
grep -qF "dialout" "$prefix/kvprepare.log" || fail "the permission line does not name the dialout group"

echo "== kvcontrolext on kvlinesim, after the killed kvprepare, ended by SIGTERM"
# The English sample as the station's language file, as the README says, and
# a settings file that cannot be read (a folder of that name), which the
# station names in its log.
cp "$prefix/kvcontrolext.en.lng" "$prefix/kvcontrolext.lng"
mkdir "$prefix/kvcontrolext.ini"
start_station() {
  KV_CONVERTERS=$converters "${as_operator[@]}" "$prefix/kvcontrolext" >"$work/station.out" 2>&1 &
  station=$!
  pids+=("$station")
  for terminal in $terminals; do wait_for "converter $terminal open in the station" holds "$station" "$terminal"; done
}
start_station
log() {  # the station's latest log, without the CRs
  local latest
  latest=$(ls -t "$prefix"/logs/*.log 2>/dev/null | head -1)
  [ -n "$latest" ] && iconv -f CP1251 -t UTF-8 "$latest" | tr -d '\r'
}
wait_for "settings line in the station's log" eval 'log | grep -qF "\"$prefix/kvcontrolext.ini\""'
[ "$(ls "$prefix/logs" | wc -l)" -eq 1 ] || fail "the station wrote $(ls "$prefix/logs" | wc -l) logs"
stop "$station" kvcontrolext 143
# It ended as on closing its window: the signal named, then the exit line
# (both in the installed English sample's words).
ending=$(log | sed -n 's/^[^ ]* [^ ]*: //p' | tail -4)
expected=$(printf '%s\n' "The program ends on signal SIGTERM" "$(printf -- '-%.0s' $(seq 44))" "Program closed" \
  "$(printf -- '-%.0s' $(seq 44))")
[ "$ending" = "$expected" ] || fail "the station's log ends: $ending"
start_prepare "${converters%%:*}" "$work/prepare-after-station.out"
wait_for "converter open in kvprepare after the station" holds "$prepare" "$first"
stop "$prepare" kvprepare 143
stop_linesim

echo "== kvcontrolext on kvlinesim, which goes away"
start_linesim
start_station
# The line goes away: the station says so in the language file's words.
stop_linesim
wait_for "'Converter error' in the station's log" eval 'log | grep -qF ": Converter error"'
stop "$station" kvcontrolext 143

echo "== kvblackbox"
# The viewer keeps no log file: what it logs goes to its standard error.
mkdir "$prefix/kvblackbox.lng"
"$prefix/kvblackbox" >"$work/viewer.out" 2>&1 &
viewer=$!
pids+=("$viewer")
wait_for "language file line from kvblackbox" grep -qF "\"$prefix/kvblackbox.lng\"" "$work/viewer.out"
stop "$viewer" kvblackbox 143

echo "== a display that cannot be reached, and command-line arguments"
# Each program says so itself, with status 1 (not Qt's abort, not a start).
refused() {  # <program> <expected words> <command...>
  local program=$1 words=$2 status=0; shift 2
  timeout 30 "$@" >"$work/refused.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$program ($*) ended with status $status, not 1"
  grep -qF "$program: $words" "$work/refused.out" || fail "$program ($*) did not say: $words"
  ! grep -q "Reinstalling" "$work/refused.out" || fail "$program ($*) gave Qt's own message"
}
for program in kvcontrolext kvprepare kvblackbox; do
  refused "$program" "нет связи с графическим сеансом: дисплей DISPLAY=:4242 недоступен" \
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:4242 "$prefix/$program"
  refused "$program" "программа не принимает параметров командной строки, а дано \"-platform\"" \
    "$prefix/$program" -platform offscreen
  refused "$program" "программа не принимает параметров командной строки, а дано \"-display\"" \
    env -u QT_QPA_PLATFORM DISPLAY=:4242 "$prefix/$program" -display :0
done

# Uninstall by the manifest, as the README says: what the last install put
# goes; the files the programs and the operator made (settings, language
# files, logs) and the kept kvlinesim.conf stay.
xargs -d '\n' rm -f -- <"$build/install_manifest.txt"
left=$(cd "$prefix" && ls -A | sort | tr '\n' ' ' | sed 's/ $//')
[ "$left" = "kvblackbox.lng kvcontrolext.ini kvcontrolext.lng kvlinesim.conf kvprepare.log logs" ] || fail "left after uninstall: '$left'"

[ -z "$(ls -A "$work/cwd")" ] || fail "written into the working folder: $(ls -A "$work/cwd")"
[ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
echo "== every program ran from $prefix"
