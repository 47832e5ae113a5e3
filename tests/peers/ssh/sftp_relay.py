#!/usr/bin/env python3
"""Runs OpenSSH's sftp-server behind a relay that answers reads the way the protocol allows but
OpenSSH never does: out of order and short.

    sftp_relay.py LOG SERVER [ARGUMENTS...]

sshd starts it as the SFTP session (ForceCommand); it starts SERVER with ARGUMENTS and passes every
packet through, except (each time it does, it appends a line "reordered" or "shortened" to LOG):
- the answers (DATA or STATUS) to READ requests are held back and sent in reverse order, three at
  a time, or as soon as the server owes no further answer (so nothing waits for ever);
- the first and every third DATA answer after it that carries more than one byte is cut to
  about half its bytes.
Every other answer goes out as it comes, after the held ones. No clock is involved: what the relay
does depends only on the packets.
"""

import struct
import subprocess
import sys
import threading

FXP_READ = 5
FXP_STATUS = 101
FXP_DATA = 103
HOLD = 3


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(stream):
    head = read_exactly(stream, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">I", head)
    return read_exactly(stream, length)


def write_packet(stream, body):
    stream.write(struct.pack(">I", len(body)) + body)


class Relay:
    def __init__(self, server, log):
        self.server = server
        self.log = log
        self.lock = threading.Lock()
        self.owed = 0  # requests passed to the server and not answered yet
        self.reads = set()  # ids of READ requests not answered yet
        self.data_answers = 0

    def requests(self):
        source = sys.stdin.buffer
        while True:
            body = read_packet(source)
            if body is None:
                break
            with self.lock:
                self.owed += 1
                if body[0] == FXP_READ:
                    self.reads.add(struct.unpack(">I", body[1:5])[0])
            write_packet(self.server.stdin, body)
            self.server.stdin.flush()
        self.server.stdin.close()

    def shorten(self, body):
        self.data_answers += 1
        (length,) = struct.unpack(">I", body[5:9])
        if self.data_answers % 3 != 1 or length < 2:
            return body
        keep = length // 2 + 1
        self.note("shortened")
        return body[:5] + struct.pack(">I", keep) + body[9 : 9 + keep]

    def note(self, what):
        self.log.write(what + "\n")
        self.log.flush()

    def send(self, sink, held):
        if len(held) > 1:
            self.note("reordered")
        for answer in reversed(held):
            write_packet(sink, answer)

    def answers(self):
        source = self.server.stdout
        sink = sys.stdout.buffer
        held = []
        while True:
            body = read_packet(source)
            if body is None:
                break
            with self.lock:
                self.owed -= 1
                owed = self.owed
                read = body[0] in (FXP_DATA, FXP_STATUS) and len(body) >= 5
                read = read and struct.unpack(">I", body[1:5])[0] in self.reads
                if read:
                    self.reads.discard(struct.unpack(">I", body[1:5])[0])
            if read:
                held.append(self.shorten(body) if body[0] == FXP_DATA else body)
            if not read or len(held) >= HOLD or owed == 0:
                self.send(sink, held)
                held = []
                if not read:
                    write_packet(sink, body)
                sink.flush()
        self.send(sink, held)
        sink.flush()


def main():
    log = open(sys.argv[1], "a")
    server = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    relay = Relay(server, log)
    requests = threading.Thread(target=relay.requests, daemon=True)
    requests.start()
    relay.answers()
    server.wait()


if __name__ == "__main__":
    main()
