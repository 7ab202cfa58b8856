# Runs the client's document conversions in one office instance that the client started.
#   python3 OfficeHelper.py PIPE-NAME PROCESS-GROUP PROFILE-FOLDER PROFILE-URL
# It connects to the instance through the named pipe, answers {"ready": true} on stdout, then reads
# one JSON request per line from stdin ({"source": URL, "target": URL, "filter": NAME or ""}) and
# answers each with one line: {"ok": true} or {"ok": false, "error": KIND, "detail": TEXT}.
# When stdin ends or a signal ends it, the client is gone: the instance, its profile and its sockets
# go with it.
import hashlib
import json
import os
import shutil
import signal
import stat
import sys
import time


def reply(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def fail(kind, detail=""):
    return {"ok": False, "error": kind, "detail": detail}


# The export of each kind of document; a presentation is also a drawing, so it is asked first.
PDF_FILTERS = (
    ("com.sun.star.text.WebDocument", "writer_web_pdf_Export"),
    ("com.sun.star.text.GenericTextDocument", "writer_pdf_Export"),
    ("com.sun.star.sheet.SpreadsheetDocument", "calc_pdf_Export"),
    ("com.sun.star.presentation.PresentationDocument", "impress_pdf_Export"),
    ("com.sun.star.drawing.DrawingDocument", "draw_pdf_Export"),
)


class Lost(Exception):
    pass


def main():
    pipe, group, profile, profile_url = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    # Ended together with the client (its session closed, its terminal's Ctrl+C, a kill): the
    # clean-up below still runs, so that no instance outlives them both.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda *_: sys.exit(0))
    try:
        return serve(pipe)
    except Exception:
        return 6
    finally:
        # The client stops the instance itself (this helper first); reaching here means the
        # client ended without doing so, or the instance is unusable: it and its profile go.
        try:
            os.killpg(group, signal.SIGKILL)
        except OSError:
            pass
        shutil.rmtree(profile, ignore_errors=True)
        remove_sockets(pipe, profile_url)


# As the client does after it killed the instance (OfficeSuite_linux.cpp): the named pipe and the
# single-instance pipe named after the profile.
def remove_sockets(pipe, profile_url):
    digest = hashlib.md5(profile_url.encode("utf-16-le")).digest()
    single = "SingleOfficeIPC_" + "".join("%x" % b for b in digest)
    for folder in ("/tmp", "/var/tmp"):
        for name in (pipe, single):
            path = "%s/OSL_PIPE_%d_%s" % (folder, os.getuid(), name)
            try:
                st = os.lstat(path)
                if stat.S_ISSOCK(st.st_mode) and st.st_uid == os.getuid():
                    os.unlink(path)
            except OSError:
                pass


def serve(pipe):
    try:
        import uno
        from com.sun.star.beans import PropertyValue
        from com.sun.star.connection import NoConnectException
        from com.sun.star.lang import DisposedException
    except ImportError as e:
        reply(fail("uno", str(e)))
        return 3

    def prop(name, value):
        p = PropertyValue()
        p.Name = name
        p.Value = value
        return p

    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    # The instance opens its pipe a few seconds after it starts (longer with a fresh profile).
    deadline = time.monotonic() + 120
    while True:
        try:
            context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except NoConnectException:
            if time.monotonic() > deadline:
                reply(fail("start", "no connection"))
                return 4
            time.sleep(0.05)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    reply({"ready": True})

    def alive():
        try:
            desktop.getComponents()
            return True
        except Exception:
            return False

    # An error of the document, or the bridge gone because the instance ended under us.
    def lostOr(kind, e):
        detail = getattr(e, "Message", "") or str(e)
        if isinstance(e, DisposedException) or not alive():
            raise Lost(detail)
        return fail(kind, detail)

    def convert(request):
        source, target, wanted = request["source"], request["target"], request.get("filter", "")
        # Documents come from outside: no macros run and no linked content is fetched.
        load = [prop("Hidden", True), prop("ReadOnly", True), prop("MacroExecutionMode", 0),
                prop("UpdateDocMode", 0)]
        # HTML opens as a text document with pages, not as a web page.
        if source.lower().endswith((".htm", ".html")):
            load.append(prop("FilterName", "HTML (StarWriter)"))
        try:
            doc = desktop.loadComponentFromURL(source, "_blank", 0, tuple(load))
        except Exception as e:
            return lostOr("load", e)
        if doc is None:
            return fail("load", "")
        try:
            name = wanted
            if not name:
                name = next((f for s, f in PDF_FILTERS if doc.supportsService(s)), "")
                if not name:
                    return fail("export", "unknown kind of document")
            doc.storeToURL(target, (prop("FilterName", name), prop("Overwrite", True)))
            return {"ok": True}
        except Exception as e:
            return lostOr("export", e)
        finally:
            try:
                doc.close(True)
            except Exception:
                try:
                    doc.dispose()
                except Exception:
                    pass

    for line in sys.stdin:
        try:
            request = json.loads(line)
        except ValueError as e:
            reply(fail("request", str(e)))
            continue
        try:
            reply(convert(request))
        except Lost as e:
            reply(fail("lost", str(e)))
            return 5
        except Exception as e:
            reply(fail("request", str(e)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
