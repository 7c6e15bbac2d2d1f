#!/usr/bin/env bash
# Try the door as a caller would: builds the door and the stand-in host,
# makes a fresh host directory from the sample BBS (build/try/host-PORT, one
# per port, so the samples stay clean and two runs on two ports are two
# boards), and serves telnet callers on 127.0.0.1 until Ctrl-C. A run on a
# port whose host directory a live stand-in keeps is refused (exit 2): that
# board is left as it is.
#
#   scripts/try-as-caller.sh [--port N] [--address A] [--time-left MINUTES]
#                            [--launch existing|door32|doorsys|dorinfo]
#
# Then, from another terminal:  telnet 127.0.0.1 2323
# and, as the sysop, from a third one the console_attach command the host
# prints for each call (Ctrl-] detaches). Every call is added to
# build/try/host-PORT/LASTCALL.DAT (with --launch door32, doorsys or dorinfo:
# to the door's own log, build/try/door-PORT/LASTCALL.DAT; docs/hosts.md), so
# the next caller sees the previous ones. Environment settings such as
# MORVAK_CLOCK reach the door.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=2323
address=127.0.0.1
time_left=30
launch=existing
while [ $# -gt 0 ]; do
    case "$1" in
        --port) port=${2:?--port wants a number}; shift 2 ;;
        --address) address=${2:?--address wants an address}; shift 2 ;;
        --time-left) time_left=${2:?--time-left wants minutes}; shift 2 ;;
        --launch) launch=${2:?--launch wants existing, door32, doorsys or dorinfo}; shift 2 ;;
        -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
done

case "$port" in
    ''|*[!0-9]*) echo "--port wants a number, not $port" >&2; exit 2 ;;
esac
case "$launch" in
    existing|door32|doorsys|dorinfo) ;;
    *) echo "--launch wants existing, door32, doorsys or dorinfo, not \"$launch\"" >&2; exit 2 ;;
esac

"$root/scripts/build.sh" >/dev/null
run=${MORVAK_BUILD_DIR:-$root/build/run}
try=$root/build/try
host=$try/host-$port
door=$try/door-$port
mkdir -p "$try"
# One run at a time prepares a port's folders; the lock passes to the
# stand-in (exec keeps the descriptor), so it lasts while the board runs.
exec 9>"$host.lock"
if ! flock -n 9 || { [ -d "$host" ] && ! flock -n "$host" true; }; then
    echo "another host_standin already keeps the host directory $host; give this run another --port" >&2
    exit 2
fi
rm -rf "$host" "$door"
cp -r "$root/samples/host" "$host"
rm -rf "$host/src"
# The door runs in a copy of its folder: with a drop file it keeps its own
# caller log there.
cp -r "$root/samples/door" "$door"
rm -rf "$door/src"
# The stand-in writes each node's drop file and configuration per call.
rm -f "$host"/PCEDOOR.DA? "$host"/EXPRESS.CF?

cat <<EOF
The door is waiting for callers. Call it from another terminal with:

    telnet $address $port

Type your name; the door shows the last ten callers; any key hands you back.

Watch and steer a call as the sysop from yet another terminal: for each call
the host prints a line "node N: watch and steer with: ..."; run that command,
for node 0:

    $run/console_attach $host/node0.console

(Ctrl-] detaches, Ctrl-^ then a cursor key sends it with Shift.)
The host directory is $host, the door's $door; the door is started
the $launch way (--launch). Ctrl-C stops the host.

EOF
# Alt-J at a node's console starts the sample COMMAND.COM, which runs your
# login shell (exit returns to the door). DOS takes a folder path of at most
# 66 characters; from a deeper checkout the nodes have no shell, and Alt-J
# says so.
shell=()
dos_folder=$root/samples/dos/
if [ ${#dos_folder} -le 66 ]; then
    shell=(--comspec "$root/samples/dos/COMMAND.COM")
else
    echo "note: $root/samples/dos is too long a path for DOS: the sysop's shell (Alt-J) has no command processor" >&2
fi
# exec: Ctrl-C reaches the stand-in itself, which lets every door end and
# book its call before it stops.
exec "$run/host_standin" --host "$host" --door-dir "$door" --door "$run/vemo_rx" \
    --address "$address" --port "$port" --time-left "$time_left" --launch "$launch" "${shell[@]}"
