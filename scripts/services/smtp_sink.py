#!/usr/bin/python3
"""SMTP sinks for the tests (Debian's aiosmtpd 1.4): one process, one listener on 127.0.0.1 for
each NAME=PORT argument. The kind of listener goes by its name:

  plain          no TLS, no AUTH
  starttls       STARTTLS required before MAIL
  auth           AUTH PLAIN/LOGIN required, over plain TCP
  auth-starttls  STARTTLS, then AUTH, required
  tls            implicit TLS from the first byte; AUTH offered, not required

Every accepted message is MAILDIR/NAME/NNNNNN.eml, the bytes received after DATA (dots unstuffed),
with NNNNNN.json beside it: {"sink", "mail_from", "rcpt_tos", "mail_options", "rcpt_options",
"helo", "auth_user", "tls", "peer"}. The .json is written first and the .eml renamed into place
last, so a reader that sees the .eml finds both complete.

usage: smtp_sink.py MAILDIR CERT KEY USER PASSWORD NAME=PORT...
"""
import itertools
import json
import logging
import os
import signal
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

maildir, cert, key, user, password = sys.argv[1:6]
listeners = [arg.split("=", 1) for arg in sys.argv[6:]]
warnings.simplefilter("ignore")  # "AUTH without TLS" on the auth listener is what it is for
logging.getLogger("mail.log").setLevel(logging.ERROR)


class Sink:
    def __init__(self, name):
        self.name = name
        self.dir = os.path.join(maildir, name)
        os.makedirs(self.dir, exist_ok=True)
        self.numbers = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        stem = os.path.join(self.dir, "%06d" % next(self.numbers))
        auth = session.auth_data
        meta = {
            "sink": self.name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "rcpt_options": envelope.rcpt_options,
            "helo": session.host_name,
            "auth_user": auth.login.decode() if isinstance(auth, LoginPassword) else None,
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "peer": list(session.peer[:2]),
        }
        with open(stem + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(stem + ".json.tmp", stem + ".json")
        with open(stem + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(stem + ".eml.tmp", stem + ".eml")
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == user.encode() and auth_data.password == password.encode())
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
tls.load_cert_chain(cert, key)
kinds = {
    "plain": {},
    "starttls": {"tls_context": tls, "require_starttls": True},
    "auth": {"authenticator": authenticator, "auth_required": True, "auth_require_tls": False},
    "auth-starttls": {"tls_context": tls, "require_starttls": True,
                      "authenticator": authenticator, "auth_required": True},
    # the listener's TLS is not STARTTLS, so aiosmtpd would not offer AUTH unless told it may
    "tls": {"ssl_context": tls, "authenticator": authenticator, "auth_require_tls": False},
}
controllers = []
for name, port in listeners:
    c = Controller(Sink(name), hostname="127.0.0.1", port=int(port), server_hostname="sink.test",
                   **kinds[name])
    c.start()
    controllers.append(c)
print("READY", flush=True)

done = threading.Event()
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, lambda *_: done.set())
done.wait()
for c in controllers:
    c.stop()
