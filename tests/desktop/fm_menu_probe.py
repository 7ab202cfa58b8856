# Loads a file-manager extension module as the file manager does (its GObject introspection
# data, its MenuProvider and InfoProvider) and asks it for the menu of some local paths, through
# file-info objects of the probe's own. Prints "NAME<tab>LABEL" per entry; --activate NAME runs
# that entry. --emblems prints "PATH<tab>EMBLEM" instead; with --then, it runs that command line
# next, waits until the extension takes its emblems back, and prints them again.
import argparse
import importlib
import subprocess
import sys
import types

import gi

parser = argparse.ArgumentParser()
parser.add_argument("module")
parser.add_argument("manager", choices=["Nautilus", "Caja"])
parser.add_argument("--activate")
parser.add_argument("--background", action="store_true", help="the menu of the folder itself")
parser.add_argument("--emblems", action="store_true")
parser.add_argument("--then", nargs="+", default=[])
parser.add_argument("paths", nargs="+")
args = parser.parse_args()

gi.require_version(args.manager, "4.0" if args.manager == "Nautilus" else "2.0")
from gi.repository import Gio, GLib, GObject  # noqa: E402

manager = importlib.import_module("gi.repository." + args.manager)


class ProbeFileInfo(GObject.Object, manager.FileInfo):
    def __init__(self, path):
        super().__init__()
        self._file = Gio.File.new_for_path(path)

        self.emblems = []
        self.invalidated = False

    def do_add_emblem(self, emblem):
        self.emblems.append(emblem)

    def do_invalidate_extension_info(self):
        self.invalidated = True

    def do_get_location(self):
        return self._file

    def do_get_uri(self):
        return self._file.get_uri()

    def do_is_directory(self):
        return self._file.query_file_type(Gio.FileQueryInfoFlags.NONE, None) == Gio.FileType.DIRECTORY


# The extension module, loaded from its file as the file manager loads it.
module = types.ModuleType("ovclient_actions")
module.__file__ = args.module
with open(args.module, encoding="utf-8") as source:
    exec(compile(source.read(), args.module, "exec"), module.__dict__)


def provider_of(interface):
    found = [c for c in vars(module).values()
             if isinstance(c, type) and issubclass(c, interface) and c is not interface]
    if len(found) != 1:
        sys.exit("expected one %s, found %d" % (interface.__name__, len(found)))
    return found[0]()


def run_until(done):
    context = GLib.MainContext.default()
    while not done():
        context.iteration(True)


def emblems_of(infos):
    # The file manager's side of an update: the closure it passes comes back through this call.
    completed = set()
    manager.info_provider_update_complete_invoke = lambda closure, _provider, handle, _result: completed.add(handle)
    emblems = provider_of(manager.InfoProvider)
    pending = set()
    for n, info in enumerate(infos):
        info.emblems = []
        info.invalidated = False
        if emblems.update_file_info_full(None, n, None, info) == manager.OperationResult.IN_PROGRESS:
            pending.add(n)
    run_until(lambda: pending <= completed)
    for path, info in zip(args.paths, infos):
        for emblem in info.emblems:
            print("%s\t%s" % (path, emblem))


infos = [ProbeFileInfo(p) for p in args.paths]
if args.emblems:
    emblems_of(infos)
    if args.then:
        watched = [i for i in infos if i.emblems]
        subprocess.run(args.then, check=True, stdout=subprocess.DEVNULL)
        run_until(lambda: all(i.invalidated for i in watched))
        print("--")
        emblems_of(infos)
    sys.exit(0)
provider = provider_of(manager.MenuProvider)
window = () if args.manager == "Nautilus" else (None,)
if args.background:
    items = provider.get_background_items(*window, infos[0])
else:
    items = provider.get_file_items(*window, infos)
for item in items:
    print("%s\t%s" % (item.props.name, item.props.label))
if args.activate:
    chosen = [i for i in items if i.props.name == args.activate]
    if not chosen:
        sys.exit("no entry " + args.activate)
    chosen[0].activate()
