# Acts in an office instance as its user would, on a document that is open there.
#   python3 OfficeUser.py PIPE-NAME PATH type TEXT   types TEXT at the end of a text document
#   python3 OfficeUser.py PIPE-NAME PATH close       closes the document's window, unsaved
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
    while components.hasMoreElements():
        doc = components.nextElement()
        if not hasattr(doc, "getURL") or doc.getURL() != url:
            continue
        if action == "type":
            text = doc.getText()
            text.insertString(text.getEnd(), sys.argv[4], False)
        elif action == "close":
            doc.close(True)
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
