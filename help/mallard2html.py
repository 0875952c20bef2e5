#!/usr/bin/env python3
"""Writes an HTML page for each Mallard page of the manual, for systems
without a help viewer.  Only the elements the manual uses are known."""

import html
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

NS = '{http://projectmallard.org/1.0/}'

# Mallard element -> (HTML element, class); inline unless listed as block.
INLINE = {
    'gui': ('span', 'gui'),
    'cmd': ('code', 'cmd'),
    'code': ('code', None),
    'var': ('var', None),
    'key': ('kbd', None),
    'em': ('em', None),
    'file': ('code', 'file'),
}

STYLE = """body { font-family: sans-serif; max-width: 46em; margin: 2em auto; padding: 0 1em; line-height: 1.45; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
.gui { font-weight: bold; } kbd { border: 1px solid #bbb; border-radius: 3px; padding: 0 0.3em; background: #f4f4f4; }
code { background: #f4f4f4; padding: 0 0.2em; } dt { margin-top: 0.8em; } nav { margin-bottom: 1.5em; }"""


def local(tag):
    return tag[len(NS):] if tag.startswith(NS) else tag


def href(xref):
    page, _, anchor = xref.partition('#')
    return f'{page}.html' + (f'#{anchor}' if anchor else '')


def inline(element):
    """The element's mixed content as HTML."""
    out = [html.escape(element.text or '')]
    for child in element:
        name = local(child.tag)
        if name == 'keyseq':
            out.append('+'.join(f'<kbd>{inline(key)}</kbd>' for key in child))
        elif name == 'link':
            label = inline(child) or html.escape(child.get('xref', ''))
            out.append(f'<a href="{href(child.get("xref", ""))}">{label}</a>')
        elif name in INLINE:
            tag, css = INLINE[name]
            attr = f' class="{css}"' if css else ''
            out.append(f'<{tag}{attr}>{inline(child)}</{tag}>')
        else:
            raise SystemExit(f'unknown inline element <{name}>')
        out.append(html.escape(child.tail or ''))
    return ''.join(out)


def block(element, level):
    name = local(element.tag)
    if name == 'p':
        return f'<p>{inline(element)}</p>'
    if name in ('list', 'steps'):
        tag = 'ol' if name == 'steps' else 'ul'
        items = ''.join(f'<li>{blocks(item, level)}</li>' for item in element)
        return f'<{tag}>{items}</{tag}>'
    if name == 'terms':
        parts = []
        for item in element:
            title = item.find(NS + 'title')
            parts.append(f'<dt>{inline(title)}</dt>')
            parts.append(f'<dd>{blocks(item, level, skip_title=True)}</dd>')
        return '<dl>' + ''.join(parts) + '</dl>'
    if name == 'section':
        title = element.find(NS + 'title')
        section_id = html.escape(element.get('id', ''))
        return f'<section id="{section_id}"><h{level}>{inline(title)}</h{level}>{blocks(element, level + 1, skip_title=True)}</section>'
    if name in ('info', 'title'):
        return ''
    raise SystemExit(f'unknown block element <{name}>')


def blocks(element, level, skip_title=False):
    return ''.join(block(child, level) for child in element
                   if not (skip_title and local(child.tag) == 'title'))


def convert(source, destination):
    page = ET.parse(source).getroot()
    title = inline(page.find(NS + 'title'))
    guides = [link.get('xref') for link in page.iter(NS + 'link') if link.get('type') == 'guide']
    nav = ''.join(f'<nav><a href="{href(xref)}">« Contents</a></nav>' for xref in guides)
    body = blocks(page, 2)
    destination.write_text(
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f'<title>{title}</title>\n<style>\n{STYLE}\n</style>\n</head>\n'
        f'<body>\n{nav}<h1>{title}</h1>\n{body}\n</body>\n</html>\n',
        encoding='utf-8')


def main():
    if len(sys.argv) < 3:
        raise SystemExit('usage: mallard2html.py OUTPUT-FOLDER PAGE...')
    output = Path(sys.argv[1])
    output.mkdir(parents=True, exist_ok=True)
    for source in sys.argv[2:]:
        convert(source, output / (Path(source).stem + '.html'))


if __name__ == '__main__':
    main()
