"""The far side's server: on every given TCP port of every address (IPv4 and IPv6), answers
each connection with "seen <client address>" and closes it. Prints "ready"
once all ports listen."""
import socket
import sys
import threading


def serve(listener):
    while True:
        conn, peer = listener.accept()  # IPv6 peers come with flow and scope too
        addr = peer[0]
        with conn:
            try:
                conn.sendall(f"seen {addr}\n".encode())
            except OSError:
                pass  # the tunnel probe only connects and closes


listeners = []
for port in map(int, sys.argv[1:]):
    for family, any_addr in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((any_addr, port))
        s.listen(64)
        listeners.append(s)
for s in listeners:
    threading.Thread(target=serve, args=(s,), daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
