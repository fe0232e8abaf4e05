"""Renders a self-test page template the way the desktop tool does, and parses
the result into elements.

render(template, values): every "<!--[key]-->" whose key is a member of
values becomes that member's "Value", followed by a blank and its "Units"
when "Units" is not empty; any other placeholder stays as it is (a comment).

parse(html): the page as a tree of Element objects (tag, attributes, id,
classes, style, text, children), with the document order of every element.

sections(doc): the tables of a parsed page under their level-2 headings.
"""
import html.parser
import re

PLACEHOLDER = re.compile(r"<!--\[([^\]]*)\]-->")
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


def keys(template):
    """The keys of the template's placeholders, in order of first use."""
    seen = []
    for key in PLACEHOLDER.findall(template):
        if key not in seen:
            seen.append(key)
    return seen


def numeric_keys(template):
    return [key for key in keys(template) if key.isdigit()]


def render(template, values):
    def value_of(match):
        member = values.get(match.group(1))
        if member is None:
            return match.group(0)
        text = member.get("Value", "")
        units = member.get("Units", "")
        return text + " " + units if units else text

    return PLACEHOLDER.sub(value_of, template)


class Element:
    def __init__(self, tag, attrs, parent, order):
        self.tag = tag
        self.attrs = dict(attrs)
        self.parent = parent
        self.order = order
        self.children = []
        self.pieces = []  # text pieces and child elements, in order

    @property
    def id(self):
        return self.attrs.get("id")

    @property
    def classes(self):
        return (self.attrs.get("class") or "").split()

    @property
    def style(self):
        return self.attrs.get("style")

    @property
    def own_text(self):
        return "".join(p for p in self.pieces if isinstance(p, str))

    @property
    def text(self):
        return "".join(p if isinstance(p, str) else p.text for p in self.pieces)

    def iter(self):
        yield self
        for child in self.children:
            yield from child.iter()

    def find_all(self, tag=None, **attrs):
        found = []
        for element in self.iter():
            if tag is not None and element.tag != tag:
                continue
            if "cls" in attrs and attrs["cls"] not in element.classes:
                continue
            if "id" in attrs and element.id != attrs["id"]:
                continue
            found.append(element)
        return found

    def find(self, tag=None, **attrs):
        found = self.find_all(tag, **attrs)
        return found[0] if found else None


class _TreeBuilder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Element("#document", {}, None, 0)
        self.current = self.root
        self.count = 0
        self.comments = []

    def _open(self, tag, attrs):
        self.count += 1
        element = Element(tag, attrs, self.current, self.count)
        self.current.children.append(element)
        self.current.pieces.append(element)
        return element

    def handle_starttag(self, tag, attrs):
        element = self._open(tag, attrs)
        if tag not in VOID:
            self.current = element

    def handle_startendtag(self, tag, attrs):
        self._open(tag, attrs)

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        self.current.pieces.append(data)

    def handle_comment(self, data):
        self.comments.append(data)


def parse(page):
    builder = _TreeBuilder()
    builder.feed(page)
    builder.close()
    builder.root.comments = builder.comments
    return builder.root


def sections(doc):
    """(heading, column heads, rows) of every level-2 heading followed by a table
    before the next one; each row is its first cell's text and the texts of its
    other cells. A table without a head row has no column heads."""
    ordered = sorted(doc.iter(), key=lambda e: e.order)
    found = []
    for i, element in enumerate(ordered):
        if element.tag != "h2":
            continue
        table = None
        for later in ordered[i + 1:]:
            if later.tag == "h2":
                break
            if later.tag == "table":
                table = later
                break
        if table is None:
            continue
        rows = table.find_all("tr")
        heads = [th.text for th in rows[0].find_all("th")]
        body = []
        for row in rows[1:] if heads else rows:
            cells = [c.text for c in row.find_all("td")]
            body.append((cells[0], cells[1:]))
        found.append((element.text, heads, body))
    return found
