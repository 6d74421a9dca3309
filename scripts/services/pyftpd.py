#!/usr/bin/python3
"""FTP test server on 127.0.0.1 (Debian's pyftpdlib 1.5.7): one user, plain or explicit TLS
(AUTH TLS), MLSD/MLST, MFMT and SITE CHMOD. Every command line it receives is appended to CMDLOG
as "CLIENT_PORT LINE" (the argument of PASS hidden), so tests can check the order of commands.

usage: pyftpd.py ROOT PORT PASV_FIRST PASV_LAST USER PASSWORD CERT KEY CMDLOG
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

root, port, pasv_first, pasv_last, user, password, cert, key, cmdlog = sys.argv[1:10]
commands = open(cmdlog, "a", buffering=1)


class DTPHandler(TLS_DTPHandler):
    # pyftpdlib 1.5.9's fix: 1.5.7 drops a passive data connection whose TLS handshake starts
    # before LIST/RETR/STOR arrives, as curl does ("Bad PASV/EPSV response")
    def readable(self):
        return self._ssl_accepting or super().readable()


class Handler(TLS_FTPHandler):
    dtp_handler = DTPHandler

    def pre_process_command(self, line, cmd, arg):
        shown = "PASS ******" if cmd == "PASS" else line
        commands.write("%d %s\n" % (self.remote_port, shown))
        super().pre_process_command(line, cmd, arg)


authorizer = DummyAuthorizer()
# e=CWD l=LIST r=RETR a=APPE d=DELE f=RNFR/RNTO m=MKD w=STOR M=SITE CHMOD T=MFMT
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.certfile, Handler.keyfile = cert, key
Handler.tls_control_required = Handler.tls_data_required = False
Handler.passive_ports = range(int(pasv_first), int(pasv_last) + 1)
Handler.banner = "pyftpdlib test server ready."
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
