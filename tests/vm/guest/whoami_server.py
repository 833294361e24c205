"""The far side's server: on every given TCP port of every address, answers
each connection with "seen <client address>" and closes it. Prints "ready"
once all ports listen."""
import socket
import sys
import threading


def serve(listener):
    while True:
        conn, (addr, _port) = listener.accept()
        with conn:
            try:
                conn.sendall(f"seen {addr}\n".encode())
            except OSError:
                pass  # the tunnel probe only connects and closes


listeners = []
for port in map(int, sys.argv[1:]):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(64)
    listeners.append(s)
for s in listeners:
    threading.Thread(target=serve, args=(s,), daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
