#!/usr/bin/env python3
"""The include rules of src/, read from docs/layers.md and held
against the build.

Each area (a folder of src/; a file's area is the longest listed folder that holds it) names in
docs/layers.md the areas it may include, each on an earlier line. These fail:
  - an include, quoted or in angle brackets, of an area that is not on the includer's list;
  - an include whose library the includer's library does not reach through its DEPS (direct or
    through the DEPS of what it depends on, as CMake links them), and a list entry that none
    of the area's libraries reaches; a library that depends directly on an area's library
    while its list leaves that area out fails too, so the lists and the DEPS say the same;
  - a system header of a backend (<X11/...>, <xcb/...>, Qt's <Q...> and <q....h>, <pulse/...>,
    FFmpeg's <libav...> and <libsw...>, <openssl/...>, <avahi-...>, <systemd/...>, ...) outside
    the folders the layers page allows it in;
  - a file in a backend's folder (x11/, qt/, linux/, pulse/, ...) that is no listed area: each
    such folder is an area of its own, with its own list.
The exceptions the layers page lists (a file or folder, the area or header it may reach,
a reason) let a file past its list, never past its DEPS: an excepted include must still be
linked, and no exception covers a DEPS the list leaves out. One that nothing uses fails.

  scripts/check-layers.sh               check the tree
  scripts/check-layers.sh --self-check  plant each kind of wrong include and check that it fails;
                                        one line when all do, what each said only when one did not
"""
import fnmatch
import glob
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
LISTS = os.path.join(ROOT, "docs", "layers.md")
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".inc")
# The folder names of backends and their wiring; each such folder is a listed area.
BACKEND_FOLDERS = {"linux", "sim", "x11", "xrandr", "qt", "qt_multimedia", "pulse", "ffmpeg", "png", "avahi", "dbus"}
# CorvixHelper shares nothing with the app and wires its own small platform in its folders.
PROGRAMS_OF_THEIR_OWN = {"helper"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def block(text, name):
    """The lines between <!-- name --> and <!-- /name -->, comments and blank lines dropped."""
    match = re.search(r"^<!-- %s -->\n(.*?)^<!-- /%s -->" % (name, name), text, re.M | re.S)
    if not match:
        sys.exit("check-layers: no <!-- %s --> block in docs/layers.md" % name)
    lines = (line.split("#", 1)[0].strip() for line in match.group(1).splitlines())
    return [line for line in lines if line]


class Design:
    """What the page says: each area's list, where backend headers may appear, the exceptions."""

    def __init__(self, lists, text):
        self.may, self.order = {}, []
        area = None
        for line in block(lists, "layers"):
            if ":" in line:  # "area: what it may include"; a line without a colon goes on
                area, _, line = line.partition(":")
                area = area.strip()
                self.order.append(area)
                self.may[area] = set()
            self.may[area] |= set(line.split()) - {"-"}
        self.headers = []  # (prefix of the header, folders or */name patterns it may appear in)
        for line in block(text, "backend headers"):
            prefix, *where = line.split()
            self.headers.append((prefix.strip("<>"), where))
        self.exceptions = []  # (file or folder, area or header)
        for line in block(text, "exceptions"):
            parts = line.split()
            if len(parts) != 3 or parts[1] != "->":
                sys.exit("check-layers: the exception line %r is not \"<file or folder> -> <area or header>\"" % line)
            self.exceptions.append((parts[0], parts[2]))

    def area_of(self, path):
        best = None
        for area in self.may:
            if (path + "/").startswith(area + "/") and (best is None or len(area) > len(best)):
                best = area
        return best

    def excepted(self, path, target, area):
        """The exception that lets the file include the target, if any."""
        for where, what in self.exceptions:
            # An area itself (not the areas below it), one header, or a prefix of system headers.
            reaches = what == area or what == target or (what.startswith("<") and target.startswith(what))
            if (path + "/").startswith(where.rstrip("/") + "/") and reaches:
                return (where, what)
        return None

    def header_allowed(self, path, header):
        """None for a header no rule is about, else whether the path may include it."""
        for prefix, where in self.headers:
            # A rule is a prefix of the header's name, or a pattern where it has a "*".
            if fnmatch.fnmatchcase(header, prefix) if "*" in prefix else header.startswith(prefix):
                folders = path.split("/")[:-1]
                for place in where:
                    if place.startswith("*/") and place[2:] in folders:
                        return True
                    if (path + "/").startswith(place + "/"):
                        return True
                return False
        return None


class Build:
    """The libraries of src/**/CMakeLists.txt: their sources and what they link."""

    def __init__(self):
        self.deps = {}  # target -> the targets it names in DEPS or target_link_libraries
        self.programs = set()  # the executables, which link what they run
        self.library_of = {}  # source file relative to src/ -> targets it is compiled into
        for lists in sorted(glob.glob(os.path.join(SRC, "**", "CMakeLists.txt"), recursive=True)):
            self.read(lists)

    def read(self, lists):
        here = os.path.dirname(lists)
        text = re.sub(r"#[^\n]*", "", open(lists).read())
        # A target named under a condition, $<$<TARGET_EXISTS:x>:x>, counts as named.
        text = re.sub(r"\$<\$<[^>]*>:([^>]*)>", r"\1", text)
        variables = {}

        def expand(words):
            files = []
            for word in words:
                word = word.replace("${CMAKE_CURRENT_SOURCE_DIR}", here)
                named = re.fullmatch(r"\$\{(\w+)\}", word)
                if named:
                    files += variables.get(named.group(1), [])
                elif "*" in word:
                    files += sorted(glob.glob(word if os.path.isabs(word) else os.path.join(here, word)))
                else:
                    files.append(os.path.normpath(os.path.join(here, word)))
            return files

        for command, args in re.findall(r"\b(\w+)\s*\(([^()]*)\)", text):
            words = args.split()
            if not words:
                continue
            if command == "file" and words[0] == "GLOB":
                variables[words[1]] = expand([w for w in words[2:] if w != "CONFIGURE_DEPENDS"])
            elif command == "list" and words[0] == "REMOVE_ITEM":
                gone = set(expand(words[2:]))
                variables[words[1]] = [f for f in variables.get(words[1], []) if f not in gone]
            elif command in ("lumaro_library", "add_library", "add_executable"):
                name, sections, current = words[0], {"SOURCES": [], "DEPS": []}, "SOURCES"
                if command == "add_executable":
                    self.programs.add(name)
                for word in words[1:]:
                    if word in sections:
                        current = word
                    elif word not in ("STATIC", "OBJECT", "SHARED"):
                        sections[current].append(word)
                self.deps.setdefault(name, set()).update(sections["DEPS"])
                for source in expand(sections["SOURCES"]):
                    self.library_of.setdefault(os.path.relpath(source, SRC), set()).add(name)
            elif command == "target_link_libraries":
                self.deps.setdefault(words[0], set()).update(
                    w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))

    def reach(self, target):
        """The target and every target it links, directly or through another."""
        seen, todo = set(), [target]
        while todo:
            name = todo.pop()
            if name not in seen:
                seen.add(name)
                todo += self.deps.get(name, ())
        return seen

    def reach_all(self, targets):
        return set().union(*(self.reach(t) for t in targets))


class Check:
    """The tree's includes held against the design and the build."""

    def __init__(self, design, build, files):
        self.design, self.build, self.files = design, build, files
        self.libraries = {}  # area -> the targets its sources are compiled into
        for path, targets in build.library_of.items():
            area = design.area_of(path)
            if area is not None:
                self.libraries.setdefault(area, set()).update(targets)
        self.areas_of_library = {}  # a target -> the areas whose sources it holds
        for area, targets in self.libraries.items():
            for target in targets:
                self.areas_of_library.setdefault(target, set()).add(area)
        self.beside = {}  # folder -> the targets of the sources in it
        for source, targets in build.library_of.items():
            self.beside.setdefault(os.path.dirname(source), set()).update(targets)
        self.quoted = {}  # file -> the files of src/ it includes
        for path, quoted, target in files:
            if quoted:
                self.quoted.setdefault(path, []).append(target)

    def targets_of(self, path):
        """A source's own targets; a header's are its source's, else those of its folder,
        else those of its area (none for a header-only area)."""
        for candidate in (path, os.path.splitext(path)[0] + ".cpp"):
            if candidate in self.build.library_of:
                return self.build.library_of[candidate]
        return self.beside.get(os.path.dirname(path)) or self.libraries.get(self.design.area_of(path), set())

    def needs(self, header, seen=None):
        """The target sets an includer of the header must link one of each: the header's own,
        or for a header of no library, what the headers it includes need."""
        own = self.targets_of(header)
        if own:
            return [own]
        seen = seen if seen is not None else set()
        seen.add(header)
        found = []
        for inner in self.quoted.get(header, ()):
            if inner not in seen:
                found += self.needs(inner, seen)
        return found

    def unlinked(self, path, header):
        """The first target set the includer needs for the header and does not link, if any."""
        mine = self.targets_of(path)
        if not mine:
            return None
        reached = self.build.reach_all(mine)
        for targets in self.needs(header):
            if not reached & targets:
                return targets
        return None

    def backend_folders(self):
        """A backend's folder (x11/, qt/, linux/, ...) inside an area is an area of its own, with
        its own list: a file in one the page does not list would wire a service to a backend."""
        faults, seen = [], set()
        for path, _, _ in self.files:
            folder = os.path.dirname(path)
            area = self.design.area_of(path)
            if folder in seen or area is None or area.split("/")[0] in PROGRAMS_OF_THEIR_OWN:
                continue
            seen.add(folder)
            below = folder[len(area):].split("/") if folder != area else []
            named = [part for part in below if part in BACKEND_FOLDERS]
            if named:
                faults.append("%s/: a backend folder (%s/) inside %s that is no area of its own" % (
                    folder, named[0], area))
        return faults

    def run(self):
        faults = self.backend_folders()
        d = self.design
        used = set()
        for path, quoted, target in self.files:
            if not quoted and not os.path.exists(os.path.join(SRC, target)):
                if d.header_allowed(path, target) is False:
                    rule = d.excepted(path, "<" + target, None)
                    if rule:
                        used.add(rule)
                    else:
                        faults.append("%s: includes <%s>, a backend's header, outside the backends" % (path, target))
                continue
            area, to = d.area_of(path), d.area_of(target)
            if area is None or to is None:
                faults.append('%s: include "%s" lies in no listed area' % (path, target))
                continue
            if to != area and to not in d.may[area]:
                # An exception lets a file reach past its list, never past what it links.
                rule = d.excepted(path, target, to)
                if not rule:
                    faults.append('%s: %s includes "%s" of %s, which is not on its list' % (path, area, target, to))
                    continue
                used.add(rule)
            missing = self.unlinked(path, target)
            if missing:
                faults.append('%s: includes "%s", but %s links no %s' % (
                    path, target, " or ".join(sorted(self.targets_of(path))), " or ".join(sorted(missing))))
        faults += self.lists(used)
        for rule in d.exceptions:
            if rule not in used:
                faults.append("docs/layers.md: the exception %s -> %s is used by nothing; remove it" % rule)
        return faults

    def lists(self, used):
        """Each list against the order of the page and the DEPS of the area's libraries."""
        faults = []
        d = self.design
        for index, area in enumerate(d.order):
            listed = d.may[area]
            for other in sorted(listed):
                if other not in d.may:
                    faults.append("%s: its list names %s, which is no area" % (area, other))
                elif other not in d.order[:index]:
                    faults.append("%s: its list names %s, which is not on an earlier line" % (area, other))
            mine = self.libraries.get(area, set())
            if not mine:
                continue  # a header-only area: its includers link what its headers need
            reached = self.build.reach_all(mine)
            for other in sorted(listed & set(self.libraries)):
                if not reached & self.libraries[other]:
                    faults.append("%s: its list names %s, but no DEPS of %s reaches %s" % (
                        area, other, " ".join(sorted(mine)), " ".join(sorted(self.libraries[other]))))
            for target in sorted(mine - self.build.programs):
                for dep in sorted(self.build.deps.get(target, ())):
                    held = self.areas_of_library.get(dep, set())
                    if not held or area in held or held & listed:
                        continue
                    # No exception covers a DEPS: what a library links, its list names.
                    faults.append("%s: %s depends on %s (%s), which its list leaves out" % (
                        area, target, dep, " ".join(sorted(held))))
        return faults


def tree_includes():
    """(file, quoted, included) for every include in src/, paths relative to src/."""
    found = []
    for folder, _, names in os.walk(SRC):
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                path = os.path.relpath(os.path.join(folder, name), SRC)
                for line in open(os.path.join(folder, name), errors="replace"):
                    match = INCLUDE.match(line)
                    if match:
                        found.append((path, match.group(1) == '"', match.group(2)))
    return found


def self_check(design, build, files):
    """The tree passes, and each planted fault fails with its own message."""
    faults = Check(design, build, files).run()
    if faults:
        print("check-layers: the tree itself fails:\n  " + "\n  ".join(faults), file=sys.stderr)
        return 1

    def listing(area, extra):  # the design with one more entry on an area's list
        changed = Design.__new__(Design)
        changed.__dict__.update(design.__dict__)
        changed.may = dict(design.may, **{area: design.may[area] | {extra}})
        return changed

    def excepting(*rules):  # the design with more exceptions
        changed = Design.__new__(Design)
        changed.__dict__.update(design.__dict__)
        changed.exceptions = design.exceptions + list(rules)
        return changed

    stale = excepting(("audio", "platform/linux"))  # an exception nothing uses
    pulse = "platform/linux/pulse/PulseConnection.h"
    store = "transfer/store/MacTransferStore.h"
    cases = [  # what is planted, the design, extra includes (file, quoted, included), extra DEPS
        ("net/ includes the transfer store", design, [("net/Planted.cpp", True, store)], {}),
        ("net/ includes the display session", design,
         [("net/Planted.cpp", True, "display/session/MacDisplaySession.h")], {}),
        ("net/ includes the strip controller", design,
         [("net/Planted.cpp", True, "touchbar/TouchBarController.h")], {}),
        ("a service includes an X11 backend", design,
         [("input/pointer/Planted.cpp", True, "platform/linux/x11/X11PointerEventSink.h")], {}),
        ("the hub includes an X11 backend (its exception is for platform/linux alone)", design,
         [("net/Planted.cpp", True, "platform/linux/x11/XConnection.h")], {}),
        ("a service includes the simulated platform", design,
         [("audio/Planted.cpp", True, "platform/sim/VirtualExecutor.h")], {}),
        ("a service includes <X11/Xlib.h>", design, [("input/system/Planted.cpp", False, "X11/Xlib.h")], {}),
        ("a service includes <QImage>", design, [("transfer/store/Planted.cpp", False, "QImage")], {}),
        ("a service includes <pulse/pulseaudio.h>", design,
         [("audio/Planted.cpp", False, "pulse/pulseaudio.h")], {}),
        ("a service includes <libavcodec/avcodec.h>", design,
         [("display/session/Planted.cpp", False, "libavcodec/avcodec.h")], {}),
        ("a Qt folder includes <X11/Xlib.h>", design, [("ui/panel/qt/Planted.cpp", False, "X11/Xlib.h")], {}),
        ("a list entry no DEPS backs (net/ may include the transfer store)",
         listing("net", "transfer/store"), [], {}),
        ("an include its library does not link (the clipboard's list names the transfer store)",
         listing("transfer/clipboard", "transfer/store"), [("transfer/clipboard/Planted.cpp", True, store)], {}),
        ("a DEPS the list leaves out (the strip controller links the hub)", design, [],
         {"lumaro_touchbar": "lumaro_net"}),
        ("a list that names a later line (platform may include core/log)", listing("platform", "core/log"), [], {}),
        ("an exception nothing uses (audio -> platform/linux)", stale, [], {}),
        ("a service includes Qt's lower-case <qstring.h>", design,
         [("transfer/store/Planted.cpp", False, "qstring.h")], {}),
        ("a service includes <xcb/xcb.h>", design, [("input/pointer/Planted.cpp", False, "xcb/xcb.h")], {}),
        ("a service includes <openssl/evp.h>", design, [("transfer/store/Planted.cpp", False, "openssl/evp.h")], {}),
        ("a service includes <avahi-client/client.h>", design,
         [("net/Planted.cpp", False, "avahi-client/client.h")], {}),
        ("a service includes <systemd/sd-daemon.h>", design, [("app/Planted.cpp", False, "systemd/sd-daemon.h")], {}),
        ("a service includes <sdbus-c++/sdbus-c++.h>", design,
         [("touchbar/Planted.cpp", False, "sdbus-c++/sdbus-c++.h")], {}),
        ("a service includes <curl/curl.h>", design, [("update/Planted.cpp", False, "curl/curl.h")], {}),
        ("a service includes <asio.hpp>", design, [("net/Planted.cpp", False, "asio.hpp")], {}),
        ("a service includes <png.h>", design, [("display/session/Planted.cpp", False, "png.h")], {}),
        ("the X11 backend includes <pulse/pulseaudio.h>", design,
         [("platform/linux/x11/Planted.cpp", False, "pulse/pulseaudio.h")], {}),
        ("a new x11/ folder inside a service", design,
         [("audio/x11/Planted.cpp", True, "audio/MacAudioForwarder.h")], {}),
        ("a new qt/ folder inside a service", design,
         [("transfer/store/qt/Planted.cpp", True, store)], {}),
        ("a new linux/ folder inside the hub", design, [("net/linux/Planted.cpp", True, "net/MacServerManager.h")], {}),
        ("the hub includes the Asio network", design,
         [("net/Planted.cpp", True, "platform/linux/AsioNetwork.h")], {}),
        ("the identity includes the file key store", design,
         [("trust/Planted.cpp", True, "platform/linux/FileSecretStore.h")], {}),
        ("the hub includes the PulseAudio backend", design, [("net/Planted.cpp", True, pulse)], {}),
        ("the log includes the Asio executor", design,
         [("core/log/Planted.cpp", True, "platform/linux/AsioExecutor.h")], {}),
        ("an excepted include its library does not link (net/Planted.cpp -> platform/linux/pulse)",
         excepting(("net/Planted.cpp", "platform/linux/pulse")), [("net/Planted.cpp", True, pulse)], {}),
        ("an excepted area's DEPS its list leaves out (net -> platform/linux/pulse, linked)",
         excepting(("net", "platform/linux/pulse")), [("net/Planted.cpp", True, pulse)],
         {"lumaro_net": "lumaro_platform_pulse"}),
        ("the hub links the Bonjour backend", design, [], {"lumaro_net": "lumaro_platform_bonjour"}),
    ]
    # What each planted fault said is shown only when one was missed: on a pass these lines are
    # the expected faults, and would read like real ones.
    caught = []
    missed = 0
    for what, planted_design, extra, deps in cases:
        for target, dep in deps.items():
            build.deps[target].add(dep)
        found = Check(planted_design, build, files + extra).run()
        for target, dep in deps.items():
            build.deps[target].discard(dep)
        if found:
            caught.append("caught: %s\n    %s" % (what, found[0]))
        else:
            print("check-layers: planted and not caught: %s" % what, file=sys.stderr)
            missed += 1
    if missed:
        print("check-layers: self-check failed; the planted faults it caught:\n" + "\n".join(caught), file=sys.stderr)
        return 1
    print("check-layers: self-check passed: the tree passes and %d planted faults fail" % len(cases))
    return 0


def main():
    page = open(LISTS).read()
    design = Design(page, page)
    build = Build()
    files = tree_includes()
    if sys.argv[1:] == ["--self-check"]:
        return self_check(design, build, files)
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    faults = Check(design, build, files).run()
    for fault in faults:
        print(fault)
    sys.stdout.flush()
    if faults:
        print("check-layers: includes outside the design (see docs/layers.md)", file=sys.stderr)
        return 1
    print("check-layers: every include follows the design")
    return 0


if __name__ == "__main__":
    sys.exit(main())
