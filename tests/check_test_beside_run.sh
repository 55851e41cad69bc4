#!/usr/bin/env bash
# scripts/test beside scripts/run in one checkout: the tests pass, and the simulator keeps
# answering and then quits cleanly. Run by CI after scripts/test (it runs one quick test,
# so the build is already there). Exits non-zero when either harms the other.
set -euo pipefail
cd "$(dirname "$0")/.."

# The simulator's port 6701 must be this check's alone, and scripts/test must meet a
# simulator whose wineserver runs outside the tests' network namespace, as a user's would:
# so the check runs in a network namespace of its own, and scripts/test makes its own
# inside it.
if [ -z "${KAVELO_BESIDE_NETNS:-}" ]; then
  if ! unshare --net true 2>/dev/null; then
    echo "SKIP: no network namespace can be made here, so the simulator's port is not this check's alone"
    exit 0
  fi
  export KAVELO_BESIDE_NETNS=1
  exec unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d)
run_pid=
finish() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- the simulator's output:" >&2
  cat "$work/run.out" >&2 || true
  exit 1
}

# The simulator reads its commands from a pipe this script holds open.
mkfifo "$work/commands"
scripts/run <"$work/commands" >"$work/run.out" 2>&1 &
run_pid=$!
exec 3>"$work/commands"
until grep -q "^host simulator ready" "$work/run.out"; do
  kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before the simulator was ready"
  sleep 0.2
done

# One round trip to the simulator's plug-in: prints the reply, fails without one.
answers() {
  /usr/bin/python3 - <<'EOF'
import asyncio, json, websockets

async def main():
    async with websockets.connect("ws://127.0.0.1:6701/?id=kavelo_main") as client:
        await client.send('{"action_type":"get_ps_version","from":"kavelo_main","to":"ps_native"}')
        reply = await asyncio.wait_for(client.recv(), 10)
        print(reply)
        assert json.loads(reply)["data"]["code"] == 1

asyncio.run(main())
EOF
}

answers >/dev/null || fail "the simulator did not answer before the tests"
scripts/test -R '^doc_links$' || fail "scripts/test failed beside scripts/run"
answers >/dev/null || fail "the simulator stopped answering once scripts/test had run"

echo quit >&3
exec 3>&-
status=0
wait "$run_pid" || status=$?
run_pid=
[ "$status" = 0 ] || fail "scripts/run ended with $status"
grep -q "^Shutdown: 0" "$work/run.out" || fail "the simulator did not shut the plug-in down"
echo "scripts/test passed beside scripts/run, which kept answering and quit cleanly"
