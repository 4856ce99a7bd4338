# Helpers shared by tests/peers/start and tests/peers/stop (sourced, not run).
# Every server runs in a session of its own (setsid), so its PID is also its process group and
# stopping it ends the children it forked (Dovecot's services, the D-Bus daemon and the keyring).

alive() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }   # a zombie is gone
fail() { echo "peers: $*" >&2; exit 1; }
start_bg() { local n=$1; shift; setsid "$@" >"$T/$n.log" 2>&1 </dev/null & echo $! >"$T/$n.pid"; }

# wait_line NAME PORT PREFIX: until the server on PORT greets with PREFIX; ~10 s.
wait_line() { local i line
  for i in $(seq 100); do
    alive "$(cat "$T/$1.pid")" || fail "$1 died (its log follows)"
    line=$(exec 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$2" && IFS= read -r -t 2 l <&3 && echo "$l") || true
    [[ $line == "$3"* ]] && return 0; sleep 0.1
  done; fail "$1: no greeting on port $2"
}

# wait_port NAME PORT: until something accepts TCP connections on PORT; ~10 s.
wait_port() { local i
  for i in $(seq 100); do
    alive "$(cat "$T/$1.pid")" || fail "$1 died (its log follows)"
    (exec 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$2") && return 0; sleep 0.1
  done; fail "$1: nothing listens on port $2"
}

# stop_all DIR: ends every server recorded in DIR/*.pid (TERM, then KILL after ~5 s), then removes DIR.
stop_all() { local d=$1 f p i
  [ -d "$d" ] || return 0
  for f in "$d"/*.pid; do
    [ -e "$f" ] || continue
    p=$(cat "$f")
    if [ -n "$p" ] && alive "$p"; then
      kill -TERM -- "-$p" 2>/dev/null || kill -TERM "$p" 2>/dev/null || true
      for i in $(seq 100); do alive "$p" || break; sleep 0.05; done
      ! alive "$p" || kill -KILL -- "-$p" 2>/dev/null || true
    fi
    rm -f "$f"
  done
  rm -rf "$d"
}
