#!/usr/bin/env python3
"""Runs OpenSSH's sftp-server behind a relay that answers reads the way the protocol allows but
OpenSSH never does: out of order and short.

    sftp_relay.py LOG SERVER [ARGUMENTS...]

sshd starts it as the SFTP session (ForceCommand); it starts SERVER with ARGUMENTS and passes every
packet through, except (each time it does, it appends a line "reordered" or "shortened" to LOG):
- the answers (DATA or STATUS) to READ requests are held back and sent in reverse order, three at
  a time; fewer go out once the server owes no further answer and no request has come for
  half a second (so nothing waits for ever);
- the first and every third DATA answer after it that carries more than one byte is cut to
  about half its bytes.
Every other answer goes out as it comes, after the held ones. The relay passes on every request
that has reached it before it looks at the next answer, and the half second only decides when a
client that waits gets what is held: requests that a client sends one after the other arrive well
within it, also on a busy machine, so their answers are reordered.
"""

import os
import select
import struct
import subprocess
import sys

FXP_READ = 5
FXP_STATUS = 101
FXP_DATA = 103
HOLD = 3
QUIET_SECONDS = 0.5


class Packets:
    """Splits a byte stream into SFTP packets (a 4-byte length, then the body)."""

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        bodies = []
        while len(self.buffer) >= 4:
            (length,) = struct.unpack(">I", self.buffer[:4])
            if len(self.buffer) < 4 + length:
                break
            bodies.append(self.buffer[4 : 4 + length])
            self.buffer = self.buffer[4 + length :]
        return bodies


def packet(body):
    return struct.pack(">I", len(body)) + body


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data) :]


class Relay:
    def __init__(self, server, log):
        self.server = server
        self.log = log
        self.owed = 0  # requests passed to the server and not answered yet
        self.reads = set()  # ids of READ requests not answered yet
        self.data_answers = 0
        self.held = []

    def note(self, what):
        self.log.write(what + "\n")
        self.log.flush()

    def request(self, body):
        self.owed += 1
        if body[0] == FXP_READ:
            self.reads.add(struct.unpack(">I", body[1:5])[0])
        write_all(self.server.stdin.fileno(), packet(body))

    def shorten(self, body):
        self.data_answers += 1
        (length,) = struct.unpack(">I", body[5:9])
        if self.data_answers % 3 != 1 or length < 2:
            return body
        keep = length // 2 + 1
        self.note("shortened")
        return body[:5] + struct.pack(">I", keep) + body[9 : 9 + keep]

    def flush(self, sink):
        if len(self.held) > 1:
            self.note("reordered")
        write_all(sink, b"".join(packet(answer) for answer in reversed(self.held)))
        self.held = []

    def answer(self, body, sink):
        self.owed -= 1
        answer_id = struct.unpack(">I", body[1:5])[0] if len(body) >= 5 else None
        if body[0] in (FXP_DATA, FXP_STATUS) and answer_id in self.reads:
            self.reads.discard(answer_id)
            self.held.append(self.shorten(body) if body[0] == FXP_DATA else body)
            if len(self.held) >= HOLD:
                self.flush(sink)
            return
        self.flush(sink)
        write_all(sink, packet(body))

    def run(self):
        source, sink = sys.stdin.fileno(), sys.stdout.fileno()
        answers_fd = self.server.stdout.fileno()
        requests, answers = Packets(), Packets()
        open_fds = [source, answers_fd]
        while answers_fd in open_fds:
            waiting = bool(self.held) and self.owed == 0
            ready, _, _ = select.select(open_fds, [], [], QUIET_SECONDS if waiting else None)
            if not ready:
                self.flush(sink)
                continue
            if source in ready:
                data = os.read(source, 65536)
                if not data:
                    open_fds.remove(source)
                    self.server.stdin.close()
                for body in requests.feed(data):
                    self.request(body)
                continue  # every request that has come is passed on before the next answer
            data = os.read(answers_fd, 65536)
            if not data:
                break
            for body in answers.feed(data):
                self.answer(body, sink)
        self.flush(sink)


def main():
    log = open(sys.argv[1], "a")
    server = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    Relay(server, log).run()
    server.wait()


if __name__ == "__main__":
    main()
