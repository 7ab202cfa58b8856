# Drives one office instance that the client started: document conversions, or one document
# edited in the instance's window.
#   python3 OfficeHelper.py PIPE-NAME PROCESS-GROUP PROFILE-FOLDER PROFILE-URL
# It connects to the instance through the named pipe, answers {"ready": true} on stdout, then reads
# one JSON request per line from stdin and answers each with one line: {"ok": true, ...} or
# {"ok": false, "error": KIND, "detail": TEXT}.
#   {"source": URL, "target": URL, "filter": NAME or ""}   convert a document (it loads nothing from outside)
#       with "first": URL, a text document of more than one page writes page 1 there first and
#       says {"first": true} on a line of its own before the answer
#   {"op": "warm"}         make a small text document into Word and PDF inside the profile, so that
#                          the first conversion finds the import and export filters loaded
#   {"op": "open", "path": PATH, "title": TEXT, "hidden": BOOL}   open the document to edit
#   {"op": "state"}        -> {"ok": true, "open": BOOL, "modified": BOOL}
#   {"op": "store"}        save the document in its own format
#   {"op": "close"}        close it without saving
#   {"op": "dispatch", "command": NAME}   one of COMMANDS, on the document's window
# When stdin ends or a signal ends it, the client is gone: the instance, its profile and its sockets
# go with it.
import hashlib
import json
import os
import shutil
import signal
import stat
import sys
import threading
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


# The schemes of local content, the office's own included. A conversion instance keeps only these
# content providers: http, https, WebDAV, FTP, CMIS and whatever a desktop plug-in adds go.
LOCAL_SCHEMES = ("file", "private", "vnd.sun.star.pkg", "vnd.sun.star.zip", "vnd.sun.star.tdoc",
                 "vnd.sun.star.hier", "vnd.sun.star.expand", "vnd.sun.star.extension", "vnd.libreoffice.image")


# The office's own commands the client may ask for by name.
COMMANDS = {
    "print": ".uno:Print",
    "printDefault": ".uno:PrintDefault",
    "preview": ".uno:PrintPreview",
    "closePreview": ".uno:ClosePreview",
    "find": ".uno:SearchDialog",
}
# Those that may wait for the user in a dialog: they run beside the requests, which go on.
WAITING_COMMANDS = ("print", "find")


class Lost(Exception):
    pass


def main():
    pipe, group, profile, profile_url = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    # Ended together with the client (its session closed, its terminal's Ctrl+C, a kill): the
    # clean-up below still runs, so that no instance outlives them both.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda *_: sys.exit(0))
    try:
        return serve(pipe, profile)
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


def serve(pipe, profile):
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

    settled = []

    # A converted document loads nothing from outside, whatever its format. The profile trusts no
    # location and blocks every load a document asks for from an untrusted one (linked pictures
    # and objects in each format); the HTML import fetches style sheets and backgrounds past that
    # setting, so the instance also loses every content provider that reaches the network.
    def lock_down():
        if not settled:
            config = context.ServiceManager.createInstanceWithContext(
                "com.sun.star.configuration.ConfigurationProvider", context)
            access = config.createInstanceWithArguments(
                "com.sun.star.configuration.ConfigurationUpdateAccess",
                (prop("nodepath", "/org.openoffice.Office.Common/Security/Scripting"),))
            uno.invoke(access, "setPropertyValue", ("SecureURL", uno.Any("[]string", ())))
            access.setPropertyValue("BlockUntrustedRefererLinks", True)
            access.commitChanges()
            if not access.getPropertyValue("BlockUntrustedRefererLinks") or access.getPropertyValue("SecureURL"):
                raise RuntimeError("the security settings did not hold")
            settled.append(True)
        # Asked before every document: a provider registered since (an extension) goes too.
        ucb = context.ServiceManager.createInstanceWithContext("com.sun.star.ucb.UniversalContentBroker", context)
        for info in ucb.queryContentProviders():
            if info.Scheme.lower() not in LOCAL_SCHEMES:
                ucb.deregisterContentProvider(info.ContentProvider, info.Scheme)
        left = [i.Scheme for i in ucb.queryContentProviders() if i.Scheme.lower() not in LOCAL_SCHEMES]
        if left:
            raise RuntimeError("content providers stayed: " + ", ".join(left))

    def convert(request):
        source, target, wanted = request["source"], request["target"], request.get("filter", "")
        try:
            lock_down()
        except Exception as e:
            return lostOr("load", e)
        # Documents come from outside: no macros run and no link is updated.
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
            first = request.get("first", "")
            if first and not wanted and name == "writer_pdf_Export" and page_count(doc) > 1:
                # Page 1 is on the screen while the rest is made.
                page = uno.Any("[]com.sun.star.beans.PropertyValue", (prop("PageRange", "1"),))
                uno.invoke(doc, "storeToURL", (first, (prop("FilterName", name), prop("Overwrite", True),
                                                       prop("FilterData", page))))
                reply({"first": True})
            doc.storeToURL(target, (prop("FilterName", name), prop("Overwrite", True)))
            return {"ok": True}
        except Exception as e:
            return lostOr("export", e)
        finally:
            close_quietly(doc)

    def warm():
        try:
            lock_down()
            made = uno.systemPathToFileUrl(os.path.join(profile, "warm.docx"))
            doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
            try:
                doc.getText().setString("warm")
                doc.storeToURL(made, (prop("FilterName", "MS Word 2007 XML"), prop("Overwrite", True)))
            finally:
                close_quietly(doc)
            return convert({"source": made, "target": uno.systemPathToFileUrl(os.path.join(profile, "warm.pdf"))})
        except Exception as e:
            return lostOr("export", e)

    editing = Editing(uno, context, desktop, prop, lostOr)

    for line in sys.stdin:
        try:
            request = json.loads(line)
        except ValueError as e:
            reply(fail("request", str(e)))
            continue
        try:
            op = request.get("op", "convert")
            if op == "convert":
                reply(convert(request))
            elif op == "warm":
                reply(warm())
            else:
                reply(editing.handle(op, request))
        except Lost as e:
            reply(fail("lost", str(e)))
            return 5
        except Exception as e:
            reply(fail("request", str(e)))
    # The client went away (it ended without closing the document): what the user typed in the
    # document's window is not thrown away. It stays until the user closes it there (saving it
    # or not), then the instance goes.
    editing.wait_closed(alive)
    return 0


# The one document of an editing session. The user may close it in the office window at any time:
# a close listener notes it, and a call on a closed document tells it too.
class Editing:
    def __init__(self, uno, context, desktop, prop, lost_or):
        self.uno, self.context, self.desktop, self.prop, self.lost_or = uno, context, desktop, prop, lost_or
        self.doc = None
        self.hidden = True
        self.closed = threading.Event()

    def handle(self, op, request):
        if op == "open":
            return self.open(request)
        if self.doc is None:
            return fail("closed", "no document")
        if op == "state":
            return self.state()
        if op == "store":
            return self.call("store", lambda: self.doc.store())
        if op == "close":
            return self.close()
        if op == "dispatch":
            return self.dispatch(request.get("command", ""))
        return fail("request", "unknown operation")

    def open(self, request):
        if self.doc is not None:
            return fail("request", "a document is open")
        path = request.get("path", "")
        if not isinstance(path, str) or not path:
            return fail("request", "no path")
        hidden = bool(request.get("hidden", False))
        # The path is data: made into a URL here, never read as one.
        url = self.uno.systemPathToFileUrl(os.path.abspath(path))
        # In a window the office's own macro security asks the user; without one no macro runs.
        load = [self.prop("Hidden", hidden), self.prop("MacroExecutionMode", 0 if hidden else 3)]
        if hidden:
            load.append(self.prop("UpdateDocMode", 0))
        try:
            doc = self.desktop.loadComponentFromURL(url, "_blank", 0, tuple(load))
        except Exception as e:
            return self.lost_or("load", e)
        if doc is None or not hasattr(doc, "isModified") or not hasattr(doc, "store"):
            if doc is not None:
                doc.close(True)
            return fail("load", "")
        self.doc = doc
        self.hidden = hidden
        self.closed.clear()
        # The window is named after the document, not after its working copy.
        title = request.get("title", "")
        if isinstance(title, str) and title:
            try:
                doc.setTitle(title)
            except Exception:
                pass
        try:
            import unohelper
            from com.sun.star.util import XCloseListener

            closed = self.closed

            class Listener(unohelper.Base, XCloseListener):
                def queryClosing(self, event, owner):
                    pass

                def notifyClosing(self, event):
                    closed.set()

                def disposing(self, event):
                    closed.set()

            doc.addCloseListener(Listener())
        except Exception:
            pass  # the state request still finds a closed document out
        return {"ok": True}

    def wait_closed(self, alive):
        if self.doc is None or self.hidden:
            return
        while not self.closed.wait(1.0):
            if not alive():
                return

    def state(self):
        if self.closed.is_set():
            return {"ok": True, "open": False, "modified": False}
        try:
            return {"ok": True, "open": True, "modified": bool(self.doc.isModified())}
        except Exception as e:
            if self.closed.is_set() or is_disposed(e):
                return {"ok": True, "open": False, "modified": False}
            return self.lost_or("state", e)

    def call(self, kind, action):
        if self.closed.is_set():
            return fail("closed", "")
        try:
            action()
            return {"ok": True}
        except Exception as e:
            if self.closed.is_set():
                return fail("closed", "")
            return self.lost_or(kind, e)

    def close(self):
        doc, self.doc = self.doc, None
        if self.closed.is_set():
            return {"ok": True}
        close_quietly(doc)
        return {"ok": True}

    def dispatch(self, name):
        command = COMMANDS.get(name)
        if command is None:
            return fail("request", "unknown command")

        def run():
            frame = self.doc.getCurrentController().getFrame()
            helper = self.context.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.DispatchHelper", self.context)
            helper.executeDispatch(frame, command, "", 0, ())

        if name in WAITING_COMMANDS:
            def beside():
                try:
                    run()
                except Exception:
                    pass
            threading.Thread(target=beside, daemon=True).start()
            return {"ok": True}
        return self.call("dispatch", run)


def page_count(doc):
    """The pages of a text document as laid out; 0 when it cannot tell."""
    try:
        return int(doc.getCurrentController().getPropertyValue("PageCount"))
    except Exception:
        return 0


def close_quietly(doc):
    """Closes a document without saving; one that is already gone is only disposed of."""
    try:
        doc.close(True)
    except Exception:
        try:
            doc.dispose()
        except Exception:
            pass


def is_disposed(e):
    return type(e).__name__ == "DisposedException"


if __name__ == "__main__":
    sys.exit(main())
