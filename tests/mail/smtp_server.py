#!/usr/bin/python3
"""A loopback SMTP server for the mail tests.

Prints its port on the first line of standard output, then writes every message it receives to
DIR/msg-N.json (envelope, decoded headers and body, the login that was used, whether the session
was encrypted). It runs until it is killed or its standard input closes.
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import json
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def decoded(value):
    if value is None:
        return None
    return str(email.header.make_header(email.header.decode_header(value)))


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content or envelope.content,
                                           policy=email.policy.compat32)
        parts = []
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            parts.append({
                "type": part.get_content_type(),
                "filename": decoded(part.get_filename()),
                "text": payload.decode(part.get_content_charset() or "utf-8", "replace"),
            })
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": decoded(message["From"]),
            "reply_to": decoded(message["Reply-To"]),
            "to": decoded(message["To"]),
            "subject": decoded(message["Subject"]),
            "raw_subject": message["Subject"],
            "content_type": message.get_content_type(),
            "parts": parts,
            "login": session.auth_data.login.decode()
                     if isinstance(session.auth_data, LoginPassword) else None,
            "tls": session.ssl is not None
                   or server.transport.get_extra_info("sslcontext") is not None,
        }
        self.count += 1
        path = os.path.join(self.folder, "msg-%d.json" % self.count)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(path + ".part", path)
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--starttls", action="store_true", help="offer STARTTLS (and require it)")
    p.add_argument("--implicit", action="store_true", help="TLS from the first byte")
    p.add_argument("--user", help="require AUTH with this user")
    p.add_argument("--password")
    a = p.parse_args()

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def authenticator(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login.decode() == a.user \
            and data.password.decode() == a.password
        return AuthResult(success=ok, handled=False, auth_data=data)

    handler = Handler(a.dir)

    def factory():
        kwargs = {"hostname": "mail.test", "enable_SMTPUTF8": True}
        if a.starttls:
            kwargs.update(tls_context=context, require_starttls=True)
        if a.user:
            kwargs.update(authenticator=authenticator, auth_required=True,
                          auth_require_tls=a.starttls)
        return SMTP(handler, **kwargs)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=0, ssl=context if a.implicit else None))
    print(server.sockets[0].getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)
    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
