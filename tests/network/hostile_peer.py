#!/usr/bin/env python3
"""Misbehaving peers for the network tests, on 127.0.0.1 and a free port named on the first
line of output ("port N"). Both stop by themselves after a minute at most.

  hostile_peer.py http DIR      answers GET /NAME with the bytes of DIR/NAME as they are, then
                                closes; a NAME ending in .reset resets the connection instead,
                                one ending in .hold keeps it open and silent
  hostile_peer.py flood N SIZE  sends N framed messages of SIZE bytes to the first connection;
                                byte j of message i is (7 * i + j) % 251
"""
import os
import socket
import struct
import sys
import threading
import time

LIFETIME = 60.0


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    server.settimeout(0.2)
    print("port", server.getsockname()[1], flush=True)
    return server


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        got = conn.recv(4096)
        if not got:
            break
        data += got
    return data


def serve_http(conn, folder):
    try:
        conn.settimeout(LIFETIME)
        request = read_request(conn)
        words = request.split(b" ")
        name = os.path.basename(words[1].decode("latin-1")) if len(words) > 1 else ""
        path = os.path.join(folder, name)
        if name and os.path.isfile(path):
            with open(path, "rb") as f:
                conn.sendall(f.read())
        else:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\n\r\n")
        if name.endswith(".reset"):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif name.endswith(".hold"):
            while conn.recv(4096):
                pass
    except OSError:
        pass
    finally:
        conn.close()


def http(folder):
    server = listen()
    end = time.monotonic() + LIFETIME
    while time.monotonic() < end:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve_http, args=(conn, folder), daemon=True).start()


def flood(count, size):
    server = listen()
    server.settimeout(LIFETIME)
    conn, _ = server.accept()
    conn.settimeout(LIFETIME)
    base = bytes(j % 251 for j in range(size + 251))
    header = struct.pack("<I", size)
    try:
        for i in range(count):
            start = (7 * i) % 251
            conn.sendall(header + base[start : start + size])
        # Held open until the reader has taken everything and closes.
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()


if __name__ == "__main__":
    if sys.argv[1] == "http":
        http(sys.argv[2])
    else:
        flood(int(sys.argv[2]), int(sys.argv[3]))
