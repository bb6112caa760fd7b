#!/usr/bin/env python3
"""Builds the suite's help file (ZORWIN.HLP, an HTML page) from the resource
scripts: every menu of the programs with its commands and the status-bar
prompt of each (the string of the command's id), and the pages the Help
commands open by context number (the contents, the support and products
pages, and each program's index and legend).

Usage: make_help.py OUTPUT SCRIPT.rc...
"""
import html
import re
import sys

STRING = re.compile(r'^\s*(\d+)\s+"((?:[^"\\]|\\.)*)"\s*$')
MENU = re.compile(r'^\s*(\d+)\s+MENU\b')
POPUP = re.compile(r'^\s*POPUP\s+"((?:[^"\\]|\\.)*)"')
ITEM = re.compile(r'^\s*MENUITEM\s+"((?:[^"\\]|\\.)*)"\s*,\s*(\d+)')

# The programs by their program id, with their main menu and the words of
# their index and legend pages.
PROGRAMS = {
    2: ("Resource Manager", 20000),
    6: ("Control Console", 23000),
}
SUPPORT, PRODUCTS, INDEX_BASE, LEGEND_BASE = 37020, 37021, 17220, 17240


def unescape(text):
    return text.replace('\\"', '"').replace("\\t", "\t").replace("\\\\", "\\")


def read(paths):
    strings, menus = {}, {}
    for path in paths:
        current, stack = None, []
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("//", 1)[0].rstrip()
                m = STRING.match(line)
                if m and current is None:
                    strings[int(m.group(1))] = unescape(m.group(2))
                    continue
                m = MENU.match(line)
                if m:
                    current = int(m.group(1))
                    menus[current] = []
                    stack = []
                    continue
                if current is None:
                    continue
                m = POPUP.match(line)
                if m:
                    stack.append(unescape(m.group(1)).replace("&", ""))
                    continue
                m = ITEM.match(line)
                if m:
                    label = unescape(m.group(1)).replace("&", "")
                    menus[current].append((" > ".join(stack), label, int(m.group(2))))
                    continue
                if line.strip() == "END":
                    if stack:
                        stack.pop()
                    else:
                        current = None
    return strings, menus


def menu_rows(strings, items):
    out, popup = [], None
    for where, label, command in items:
        if where != popup:
            if popup is not None:
                out.append("</dl>")
            out.append("<h3>%s</h3><dl>" % html.escape(where))
            popup = where
        name, _, key = label.partition("\t")
        key = " (%s)" % html.escape(key) if key else ""
        prompt = strings.get(command, "")
        out.append('<dt><a name="command-%d"></a>%s%s</dt><dd>%s</dd>' %
                   (command, html.escape(name.strip()), key, html.escape(prompt)))
    if popup is not None:
        out.append("</dl>")
    return out


def main():
    output, scripts = sys.argv[1], sys.argv[2:]
    strings, menus = read(scripts)
    title = strings.get(57344, "Quorvandel")
    page = ["<html><head><title>%s Help</title></head><body>" % html.escape(title)]
    page.append('<a name="index"></a><h1>%s Help</h1><ul>' % html.escape(title))
    for pid, (name, menu) in sorted(PROGRAMS.items()):
        page.append('<li><a href="#context-%d">%s</a></li>' % (INDEX_BASE + pid, html.escape(name)))
    page.append('<li><a href="#context-%d">%s</a></li>' %
                (SUPPORT, html.escape(strings.get(SUPPORT, "Support"))))
    page.append('<li><a href="#context-%d">%s</a></li></ul>' %
                (PRODUCTS, html.escape(strings.get(PRODUCTS, "Products"))))
    for pid, (name, menu) in sorted(PROGRAMS.items()):
        page.append('<a name="context-%d"></a><h2>%s</h2>' % (INDEX_BASE + pid, html.escape(name)))
        page.append("<p>The commands of its menus and what each one does.</p>")
        page.extend(menu_rows(strings, menus.get(menu, [])))
        page.append('<a name="context-%d"></a><h2>%s: Legend</h2>' %
                    (LEGEND_BASE + pid, html.escape(name)))
        page.append("<p>The status bar shows, for the command under the pointer, "
                    "the text listed with it above; %s.</p>" %
                    html.escape(strings.get(57345, "")))
    page.append('<a name="context-%d"></a><h2>%s</h2>' %
                (SUPPORT, html.escape(strings.get(SUPPORT, "Support"))))
    page.append("<p>Report a fault with the error log ZOR_LOG of the installation "
                "and the job's report attached.</p>")
    page.append('<a name="context-%d"></a><h2>%s</h2>' %
                (PRODUCTS, html.escape(strings.get(PRODUCTS, "Products"))))
    page.append("<p>%s: the resource manager, the control console, the restore and "
                "media job programs, the SNMP agent and the installation copier.</p>" %
                html.escape(title))
    others = sorted(m for m in menus if m not in [p[1] for p in PROGRAMS.values()])
    if others:
        page.append('<a name="menus"></a><h2>Other menus</h2>')
        for menu in others:
            page.append("<h2>Menu %d</h2>" % menu)
            page.extend(menu_rows(strings, menus[menu]))
    page.append("</body></html>")
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")
    import os
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
