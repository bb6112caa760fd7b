#!/usr/bin/env python3
# An SMTP server for the tests: listens on a free loopback port, prints the
# port on its first line, and writes each mail it receives to
# OUT/mailN.txt: the envelope, the Subject, From and To headers, then the
# decoded text parts (attachments too, each after a line "--- part NAME").
# Ends after SECONDS (default 60) or when its standard input closes.
import asyncio
import email
import email.policy
import os
import socket
import sys

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        message = email.message_from_bytes(envelope.original_content or envelope.content,
                                           policy=email.policy.default)
        lines = ["Envelope-From: %s" % envelope.mail_from,
                 "Envelope-To: %s" % ",".join(envelope.rcpt_tos),
                 "From: %s" % message.get("From", ""),
                 "To: %s" % message.get("To", ""),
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


async def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    handler = Handler(out)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, hostname="sink.test"), sock=sock)
    print(sock.getsockname()[1], flush=True)
    stdin_closed = loop.run_in_executor(None, sys.stdin.read)
    await asyncio.wait([stdin_closed, asyncio.ensure_future(asyncio.sleep(seconds))],
                       return_when=asyncio.FIRST_COMPLETED)
    server.close()
    os._exit(0)


asyncio.run(main())
