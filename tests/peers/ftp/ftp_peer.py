#!/usr/bin/python3
"""Anonymous, read-only FTP test server over one folder, on a free port of 127.0.0.1.

Prints the port it listens on as one line on standard output, then serves until it is ended
(SIGTERM). Run with /usr/bin/python3 (Debian's python3-pyftpdlib).
"""

import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder served to the anonymous user")
    parser.add_argument("--port", type=int, default=0, help="port (0: a free one)")
    parser.add_argument("--no-size", action="store_true",
                        help="answer SIZE as an unknown command, like servers without it")
    parser.add_argument("--rate", type=int, default=0,
                        help="send file data at most this many bytes a second (0: no limit)")
    parser.add_argument("--refuse", action="append", default=[], metavar="COMMAND",
                        help="answer COMMAND as an unknown command (may be given again)")
    parser.add_argument("--mute", action="append", default=[], metavar="COMMAND",
                        help="after login, never answer COMMAND (may be given again)")
    parser.add_argument("--verbose", action="store_true", help="log commands to stderr")
    args = parser.parse_args()

    logging.basicConfig(stream=sys.stderr,
                        level=logging.DEBUG if args.verbose else logging.WARNING)

    authorizer = DummyAuthorizer()
    # e: change folder, l: list, r: retrieve. Nothing can be written.
    authorizer.add_anonymous(args.root, perm="elr")

    muted = {command.upper() for command in args.mute}

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            # A server that stops answering: the command is taken and nothing comes back.
            if self.authenticated and cmd in muted:
                return
            super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.banner = "Carevale test FTP server"
    refused = {command.upper() for command in args.refuse}
    if args.no_size:
        refused.add("SIZE")
    if refused:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in refused}

    if args.rate > 0:
        class Throttled(ThrottledDTPHandler):
            write_limit = args.rate
        Handler.dtp_handler = Throttled

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
