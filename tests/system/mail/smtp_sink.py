#!/usr/bin/env python3
# An SMTP server for the tests: listens on a free loopback port, prints the
# port on its first line, and writes each mail it receives to
# OUT/mailN.txt: the envelope, the From, To, Date and Subject headers, then the
# decoded text parts (attachments too, each after a line "--- part NAME").
# Ends after SECONDS (default 60) or when its standard input closes.
#
# With --tls CERT KEY it offers STARTTLS and takes no mail before it; with
# --auth USER PASSWORD it also requires a login (only over TLS) with that
# user and password, and the mail files carry "Auth-User:" with the login.
import asyncio
import email
import email.policy
import os
import socket
import sys

import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        message = email.message_from_bytes(envelope.original_content or envelope.content,
                                           policy=email.policy.default)
        lines = ["Auth-User: %s" % (session.auth_data.login.decode()
                                    if isinstance(session.auth_data, LoginPassword) else ""),
                 "Envelope-From: %s" % envelope.mail_from,
                 "Envelope-To: %s" % ",".join(envelope.rcpt_tos),
                 "From: %s" % message.get("From", ""),
                 "To: %s" % message.get("To", ""),
                 "Date: %s" % message.get("Date", ""),
                 "Subject: %s" % message.get("Subject", ""),
                 ""]
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            if name:
                lines.append("--- part %s" % name)
            lines.append(part.get_content())
        path = os.path.join(self.out, "mail%d.txt" % self.count)
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(lines))
        os.rename(path + ".tmp", path)
        return "250 OK"


class Logins:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and data.login == self.user
              and data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=data)


async def main():
    args = sys.argv[1:]
    options = {}
    for flag, count in (("--tls", 2), ("--auth", 2)):
        if flag in args:
            at = args.index(flag)
            options[flag] = args[at + 1:at + 1 + count]
            del args[at:at + 1 + count]
    out = args[0]
    seconds = float(args[1]) if len(args) > 1 else 60.0
    settings = {"hostname": "sink.test"}
    if "--tls" in options:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*options["--tls"])
        settings.update(tls_context=context, require_starttls=True)
    if "--auth" in options:
        settings.update(authenticator=Logins(*options["--auth"]), auth_required=True,
                        auth_require_tls=True)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    handler = Handler(out)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, **settings), sock=sock)
    print(sock.getsockname()[1], flush=True)
    stdin_closed = loop.run_in_executor(None, sys.stdin.read)
    await asyncio.wait([stdin_closed, asyncio.ensure_future(asyncio.sleep(seconds))],
                       return_when=asyncio.FIRST_COMPLETED)
    server.close()
    os._exit(0)


asyncio.run(main())
