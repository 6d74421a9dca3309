#!/usr/bin/python3
"""Probes of scripts/services/check that the command-line clients cannot make: the SMTP sinks
(smtplib), the STOMP broker (a socket) and vsftpd's demand for TLS session reuse (ftplib). Reads
the servers' KX_TEST_* environment; exits 1 with a message on the first failure.

usage: probe.py smtp | stomp | ftps-no-reuse
"""
import ftplib
import json
import os
import smtplib
import socket
import ssl
import sys
import time
import uuid

env = os.environ


def fail(message):
    sys.exit("FAIL: " + message)


def expect(condition, message):
    if not condition:
        fail(message)


def tls_context(cafile):
    return ssl.create_default_context(cafile=cafile)


# --- SMTP ------------------------------------------------------------------------------------

def stored(sink, marker):
    """The envelope and bytes of the one message with MARKER in sink SINK (waits up to 10 s)."""
    folder = os.path.join(env["KX_TEST_SMTP_MAILDIR"], sink)
    for _ in range(200):
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.endswith(".eml"):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    raw = f.read()
                if marker.encode() in raw:
                    with open(path[:-4] + ".json") as f:
                        return json.load(f), raw
        time.sleep(0.05)
    fail("%s: no stored message with %s" % (sink, marker))


def message(marker):
    return ("From: app@kestrel.test\r\nTo: ops@kestrel.test\r\nSubject: %s\r\n\r\n"
            "line one\r\n.leading dot\r\n\r\nlast line\r\n" % marker).encode()


def send(sink, port, *, starttls=False, implicit=False, login=None, mechanism=None):
    """Sends a message to SINK and checks what the sink stored: the bytes and the envelope."""
    marker = "probe-" + uuid.uuid4().hex
    raw = message(marker)
    rcpts = ["ops@kestrel.test", "audit@kestrel.test"]
    host, ca = env["KX_TEST_SMTP_HOST"], env["KX_TEST_CA_FILE"]
    if implicit:
        client = smtplib.SMTP_SSL(host, port, timeout=10, context=tls_context(ca))
    else:
        client = smtplib.SMTP(host, port, timeout=10)
    with client:
        client.ehlo("probe.test")
        if starttls:
            client.starttls(context=tls_context(ca))
            client.ehlo("probe.test")
        if login:
            if mechanism:
                client.user, client.password = login
                client.auth(mechanism, getattr(client, "auth_" + mechanism.lower()))
            else:
                client.login(*login)
        client.sendmail("app@kestrel.test", rcpts, raw)
    meta, stored_raw = stored(sink, marker)
    expect(stored_raw == raw, "%s: stored bytes differ: %r" % (sink, stored_raw))
    expect(meta["mail_from"] == "app@kestrel.test" and meta["rcpt_tos"] == rcpts,
           "%s: envelope %r" % (sink, meta))
    expect(meta["tls"] == (starttls or implicit), "%s: tls %r" % (sink, meta["tls"]))
    expect(meta["auth_user"] == (login[0] if login else None), "%s: auth_user %r" % (sink, meta["auth_user"]))
    expect(meta["helo"] == "probe.test", "%s: helo %r" % (sink, meta["helo"]))
    print("ok   smtp %s%s%s" % (sink, " STARTTLS" if starttls else "", " AUTH " + (mechanism or "") if login else ""))


def refused(what, code, action):
    """ACTION must fail with SMTP reply CODE."""
    try:
        action()
    except smtplib.SMTPResponseException as e:
        expect(e.smtp_code == code, "%s: reply %d %r, expected %d" % (what, e.smtp_code, e.smtp_error, code))
    except smtplib.SMTPRecipientsRefused as e:
        codes = {c for c, _ in e.recipients.values()}
        expect(codes == {code}, "%s: replies %r, expected %d" % (what, codes, code))
    else:
        fail("%s: accepted, expected %d" % (what, code))
    print("ok   smtp %s: %d" % (what, code))


def plain_send(port, login=None):
    with smtplib.SMTP(env["KX_TEST_SMTP_HOST"], port, timeout=10) as client:
        client.ehlo("probe.test")
        if login:
            client.login(*login)
        client.sendmail("app@kestrel.test", ["ops@kestrel.test"], message("refused"))


def smtp():
    user = (env["KX_TEST_SMTP_USER"], env["KX_TEST_SMTP_PASSWORD"])
    wrong = (env["KX_TEST_SMTP_USER"], "wrong")
    port = {name: int(env[var]) for name, var in [
        ("plain", "KX_TEST_SMTP_PORT"), ("starttls", "KX_TEST_SMTP_STARTTLS_PORT"),
        ("auth", "KX_TEST_SMTP_AUTH_PORT"), ("auth-starttls", "KX_TEST_SMTP_AUTH_STARTTLS_PORT"),
        ("tls", "KX_TEST_SMTP_TLS_PORT")]}
    send("plain", port["plain"])
    send("starttls", port["starttls"], starttls=True)
    refused("starttls without STARTTLS", 530, lambda: plain_send(port["starttls"]))
    send("auth", port["auth"], login=user, mechanism="PLAIN")
    send("auth", port["auth"], login=user, mechanism="LOGIN")
    refused("auth without AUTH", 530, lambda: plain_send(port["auth"]))
    refused("auth with a wrong password", 535, lambda: plain_send(port["auth"], wrong))
    send("auth-starttls", port["auth-starttls"], starttls=True, login=user)
    with smtplib.SMTP(env["KX_TEST_SMTP_HOST"], port["auth-starttls"], timeout=10) as client:
        client.ehlo("probe.test")
        expect(not client.has_extn("auth"), "auth-starttls offers AUTH before STARTTLS")
    print("ok   smtp auth-starttls: no AUTH before STARTTLS")
    send("tls", port["tls"], implicit=True)
    send("tls", port["tls"], implicit=True, login=user)
    try:
        smtplib.SMTP_SSL(env["KX_TEST_SMTP_HOST"], port["tls"], timeout=10,
                         context=tls_context(env["KX_TEST_UNTRUSTED_CA_FILE"])).quit()
        fail("tls: a client trusting only the untrusted CA connected")
    except ssl.SSLCertVerificationError:
        print("ok   smtp tls: untrusted CA refused")


# --- STOMP -----------------------------------------------------------------------------------

class Stomp:
    def __init__(self, port, login, passcode, cafile=None):
        sock = socket.create_connection((env["KX_TEST_STOMP_HOST"], int(port)), timeout=10)
        self.sock = tls_context(cafile).wrap_socket(sock, server_hostname="127.0.0.1") if cafile else sock
        self.buf = b""
        self.send("CONNECT", {"accept-version": "1.2", "host": "localhost", "heart-beat": "0,0",
                              "login": login, "passcode": passcode})

    def send(self, command, headers, body=b""):
        head = "".join("%s:%s\n" % kv for kv in headers.items())
        self.sock.sendall(("%s\n%s\n" % (command, head)).encode() + body + b"\0")

    def frame(self):
        """The next frame: (command, headers, body); the body by content-length where given."""
        while True:
            self.buf = self.buf.lstrip(b"\r\n")  # heart-beats and the EOL after each frame
            head_end = self.buf.find(b"\n\n")
            if head_end >= 0:
                lines = self.buf[:head_end].decode().split("\n")
                headers = {}
                for line in lines[1:]:
                    k, _, v = line.partition(":")
                    headers.setdefault(k, v)  # the first of a repeated header counts
                start = head_end + 2
                if "content-length" in headers:
                    end = start + int(headers["content-length"])
                    complete = len(self.buf) > end
                else:
                    end = self.buf.find(b"\0", start)
                    complete = end >= 0
                if complete:
                    expect(self.buf[end:end + 1] == b"\0", "stomp: frame not ended by NUL")
                    body, self.buf = self.buf[start:end], self.buf[end + 1:]
                    return lines[0], headers, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed; pending %r" % self.buf)
            self.buf += chunk


def stomp():
    user, pw = env["KX_TEST_STOMP_USER"], env["KX_TEST_STOMP_PASSWORD"]
    ca = env["KX_TEST_CA_FILE"]
    for name, port, cafile in [("plain", env["KX_TEST_STOMP_PORT"], None),
                               ("tls", env["KX_TEST_STOMP_TLS_PORT"], ca)]:
        s = Stomp(port, user, pw, cafile)
        command, headers, _ = s.frame()
        expect(command == "CONNECTED", "stomp %s: %s %r" % (name, command, headers))
        queue = "/queue/probe." + uuid.uuid4().hex
        body = b"line one\nline two\0with a NUL"
        s.send("SUBSCRIBE", {"id": "0", "destination": queue, "ack": "auto"})
        s.send("SEND", {"destination": queue, "content-length": str(len(body)), "receipt": "r1"}, body)
        got = {}
        while set(got) != {"RECEIPT", "MESSAGE"}:
            command, headers, frame_body = s.frame()
            expect(command in ("RECEIPT", "MESSAGE"), "stomp %s: %s %r" % (name, command, headers))
            got[command] = frame_body
        expect(got["MESSAGE"] == body, "stomp %s: body %r" % (name, got["MESSAGE"]))
        s.send("DISCONNECT", {"receipt": "bye"})
        command, headers, _ = s.frame()
        expect(command == "RECEIPT" and headers.get("receipt-id") == "bye", "stomp %s: %s" % (name, command))
        print("ok   stomp %s: CONNECTED, SEND and MESSAGE, DISCONNECT" % name)

    s = Stomp(env["KX_TEST_STOMP_PORT"], user, "wrong")
    command, headers, _ = s.frame()
    expect(command == "ERROR", "stomp wrong password: %s" % command)
    print("ok   stomp wrong password: ERROR %s" % headers.get("message"))

    s = Stomp(env["KX_TEST_STOMP_PORT"], env["KX_TEST_STOMP_READER_USER"], env["KX_TEST_STOMP_READER_PASSWORD"])
    expect(s.frame()[0] == "CONNECTED", "stomp reader: not connected")
    s.send("SEND", {"destination": "/queue/probe.reader", "receipt": "w1"}, b"x")
    command, headers, _ = s.frame()
    expect(command == "ERROR" and headers.get("receipt-id") == "w1", "stomp reader SEND: %s %r" % (command, headers))
    print("ok   stomp reader may not SEND: ERROR")

    try:
        Stomp(env["KX_TEST_STOMP_TLS_PORT"], user, pw, env["KX_TEST_UNTRUSTED_CA_FILE"])
        fail("stomp tls: a client trusting only the untrusted CA connected")
    except ssl.SSLCertVerificationError:
        print("ok   stomp tls: untrusted CA refused")


# --- vsftpd ----------------------------------------------------------------------------------

def ftps_no_reuse():
    """ftplib does not reuse the control connection's TLS session on data connections, which
    vsftpd (require_ssl_reuse) refuses with 522."""
    ftp = ftplib.FTP_TLS(context=tls_context(env["KX_TEST_CA_FILE"]), timeout=10)
    ftp.connect(env["KX_TEST_FTP_HOST"], int(env["KX_TEST_FTP_PORT"]))
    ftp.login(env["KX_TEST_FTP_USER"], env["KX_TEST_FTP_PASSWORD"])
    ftp.prot_p()
    try:
        ftp.nlst()
        fail("vsftpd listed a folder over a data connection without TLS session reuse")
    except (ftplib.error_temp, ftplib.error_perm) as e:
        expect(str(e).startswith("522"), "vsftpd: %s, expected 522" % e)
    print("ok   vsftpd refuses FTPS data without TLS session reuse: 522")


{"smtp": smtp, "stomp": stomp, "ftps-no-reuse": ftps_no_reuse}[sys.argv[1]]()
