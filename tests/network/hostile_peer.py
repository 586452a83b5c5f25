#!/usr/bin/env python3
"""Misbehaving peers for the network tests, on 127.0.0.1 and a free port named on the first
line of output ("port N"). Each stops by itself after a minute at most.

  hostile_peer.py http DIR      answers GET /NAME with the bytes of DIR/NAME as they are, then
                                closes; a NAME ending in .reset resets the connection instead,
                                one ending in .hold keeps it open and silent
  hostile_peer.py flood N SIZE  sends N framed messages of SIZE bytes to the first connection;
                                byte j of message i is (7 * i + j) % 251
  hostile_peer.py echo [ADDRESS]
                                answers every request with a 200 whose body is the request as it
                                came (up to its blank line), on ADDRESS (127.0.0.1 by default)
"""
import os
import socket
import struct
import sys
import threading
import time

LIFETIME = 60.0


def listen(address="127.0.0.1"):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind((address, 0))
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


def serve_each(server, serve, *args):
    end = time.monotonic() + LIFETIME
    while time.monotonic() < end:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn,) + args, daemon=True).start()


def http(folder):
    serve_each(listen(), serve_http, folder)


def serve_echo(conn):
    try:
        conn.settimeout(LIFETIME)
        request = read_request(conn)
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(request) + request)
    except OSError:
        pass
    finally:
        conn.close()


def echo(address):
    serve_each(listen(address), serve_echo)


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
    elif sys.argv[1] == "echo":
        echo(sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1")
    else:
        flood(int(sys.argv[2]), int(sys.argv[3]))
