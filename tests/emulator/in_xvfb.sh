#!/usr/bin/env bash
# in_xvfb.sh FOLDER COMMAND...
#
# Runs COMMAND on a virtual X server of its own (1024 x 768, 24 bits) and
# exits with COMMAND's status. The server chooses a free display number itself
# and reports it on a descriptor (-displayfd), so servers that tests start at
# the same moment never take the same number: `xvfb-run -a` picks one by
# trying, and two starting at once can both try the same one. Access is by a
# fresh cookie in FOLDER/Xauthority; the server listens on its local socket
# only, and its log goes to FOLDER/xvfb.log. Exits 125 when no server starts.
set -u
if (($# < 2)); then
    echo "usage: in_xvfb.sh FOLDER COMMAND..." >&2
    exit 125
fi
folder=$1
shift
auth="$folder/Xauthority"
fifo="$folder/xvfb-display"
rm -f "$auth" "$fifo"
: >"$auth"
# The server takes the cookie from its -auth file at start, whatever display
# number an entry names; the clients' entry is added once the number is known.
cookie=$(mcookie)
xauth -q -f "$auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$fifo"
Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -noreset -screen 0 1024x768x24 \
    3>"$fifo" >"$folder/xvfb.log" 2>&1 &
server=$!
stop_server() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -f "$fifo"
}
trap stop_server EXIT
# The server writes the number, then a newline, once it accepts connections;
# a server that fails to start closes the pipe unwritten.
display=
read -r display <"$fifo"
if [[ ! $display =~ ^[0-9]+$ ]]; then
    echo "in_xvfb.sh: the virtual X server did not start; see $folder/xvfb.log" >&2
    exit 125
fi
xauth -q -f "$auth" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
status=0
DISPLAY=":$display" XAUTHORITY="$auth" "$@" || status=$?
exit "$status"
