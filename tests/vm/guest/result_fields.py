"""Turns the helper's one JSON line (stdin) into shell assignments R_<key>=...

Booleans come out as true/false, `R_keys` lists the keys in their order and
`R_cmds` holds one "<cmd> rc=<rc>" line per record of `logs`. A line that is
not one JSON object gives R_ok=unparsable.
"""
import json
import shlex
import sys


def main():
    text = sys.stdin.read()
    try:
        result = json.loads(text)
        if text.count("\n") > 1 or not isinstance(result, dict):
            raise ValueError("not one object")
    except ValueError:
        print("R_ok=unparsable")
        return

    def put(name, value):
        print(f"R_{name}={shlex.quote(value)}")

    for key in ("ok", "active", "error", "interface", "mtu", "endpoint", "wg_ip", "ipv6_guarded"):
        value = result.get(key, "")
        put(key, json.dumps(value) if isinstance(value, bool) else str(value))
    put("keys", ",".join(result))
    put("cmds", "\n".join(f"{r['cmd']} rc={r['rc']}" for r in result.get("logs", [])))


main()
