# Acts in an office instance as its user would, on a document that is open there.
#   python3 OfficeUser.py PIPE-NAME PATH type TEXT   types TEXT at the end of a text document
#   python3 OfficeUser.py PIPE-NAME PATH close       closes the document's window, unsaved
#   python3 OfficeUser.py PIPE-NAME PATH title       prints the title of the document's window
# Exits 0 when done, 1 when the document is not open there.
import os
import sys

import uno


def main():
    pipe, path, action = sys.argv[1], sys.argv[2], sys.argv[3]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    url = uno.systemPathToFileUrl(os.path.abspath(path))
    components = desktop.getComponents().createEnumeration()
    seen = []
    while components.hasMoreElements():
        doc = components.nextElement()
        seen.append(doc.getURL() if hasattr(doc, "getURL") else repr(doc))
        if seen[-1] != url:
            continue
        if action == "type":
            text = doc.getText()
            text.insertString(text.getEnd(), sys.argv[4], False)
        elif action == "save":
            doc.store()
        elif action == "close":
            doc.close(True)
        elif action == "title":
            sys.stdout.write(doc.getCurrentController().getFrame().getTitle() + "\n")
        return 0
    sys.stderr.write("%s is not open; open are: %s\n" % (url, ", ".join(seen)))
    return 1


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # Python's own shutdown may meet the bridge's threads still running and crash: skipped.
    os._exit(code)
