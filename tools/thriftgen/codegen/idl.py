"""Parser and model of the interface-definition subset that the gateway uses.

The accepted language is a strict subset of the Thrift interface language:
`namespace`, `typedef`, `enum`, `struct`, `exception` and `service`
declarations, fields written `ID: [optional|required] TYPE name`, the base
types, `list<>`, `set<>` and `map<,>`, and `//`, `#` and `/* */` comments.
Everything else (constants, includes, unions, default values, annotations)
is refused with the file name and line, so that nothing of the definition is
silently dropped.

Field names are taken as written: a name such as `from`, which other
generators reserve, is an ordinary name here.
"""

import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional

BASE_TYPES = ("bool", "byte", "i8", "i16", "i32", "i64", "double", "string", "binary")
REQUIREDNESS = ("optional", "required")
INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1


class IdlError(Exception):
    """A definition that this parser refuses, with its place."""

    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: {message}")
        self.path = path
        self.line = line


@dataclass
class Type:
    """A field, argument or result type.

    kind is "base", "enum", "struct", "list", "set" or "map"; `name` is the base
    type word or the declared name; elem (list, set), key and value (map) hold
    the nested types. Names are resolved by `parse`, so no "named" kind is left
    in a parsed document.
    """

    kind: str
    name: str = ""
    elem: Optional["Type"] = None
    key: Optional["Type"] = None
    value: Optional["Type"] = None
    ref: object = None  # the Enum or Struct a named type designates

    def is_container(self):
        return self.kind in ("list", "set", "map")

    def __str__(self):
        if self.kind in ("list", "set"):
            return f"{self.kind}<{self.elem}>"
        if self.kind == "map":
            return f"map<{self.key},{self.value}>"
        return self.name


@dataclass
class Field:
    id: int
    name: str
    type: Type
    requiredness: str  # "optional", "required" or "" (default)
    line: int = 0


@dataclass
class EnumValue:
    name: str
    value: int


@dataclass
class Enum:
    name: str
    values: List[EnumValue]
    line: int = 0


@dataclass
class Struct:
    name: str
    fields: List[Field]
    is_exception: bool = False
    line: int = 0

    def fields_by_id(self):
        return sorted(self.fields, key=lambda f: f.id)

    def field_named(self, name):
        for f in self.fields:
            if f.name == name:
                return f
        return None


@dataclass
class Function:
    name: str
    result: Optional[Type]  # None for void
    args: List[Field]  # in declaration order
    throws: List[Field]
    oneway: bool = False
    line: int = 0


@dataclass
class Service:
    name: str
    functions: List[Function]
    extends: str = ""
    line: int = 0


@dataclass
class Document:
    path: str
    namespaces: Dict[str, str] = field(default_factory=dict)
    enums: List[Enum] = field(default_factory=list)
    structs: List[Struct] = field(default_factory=list)  # exceptions included, in order
    services: List[Service] = field(default_factory=list)
    typedefs: Dict[str, Type] = field(default_factory=dict)

    def enum(self, name):
        return next((e for e in self.enums if e.name == name), None)

    def struct(self, name):
        return next((s for s in self.structs if s.name == name), None)


# --- lexer -------------------------------------------------------------------

_TOKEN = re.compile(
    r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<linecomment>(//|\#)[^\n]*)
  | (?P<blockcomment>/\*.*?\*/)
  | (?P<int>[+-]?(0x[0-9A-Fa-f]+|[0-9]+)(?![A-Za-z_.0-9]))
  | (?P<ident>[A-Za-z_][A-Za-z_0-9.]*)
  | (?P<string>"[^"\n]*"|'[^'\n]*')
  | (?P<punct>[{}()<>,;:=\[\]])
    """,
    re.VERBOSE | re.DOTALL,
)


@dataclass
class _Token:
    kind: str  # "int", "ident", "string", "punct" or "eof"
    text: str
    line: int


def _tokenize(text, path):
    tokens = []
    pos, line = 0, 1
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise IdlError(path, line, f"unexpected character {text[pos]!r}")
        kind = m.lastgroup
        if kind in ("int", "ident", "string", "punct"):
            tokens.append(_Token(kind, m.group(), line))
        line += m.group().count("\n")
        pos = m.end()
    tokens.append(_Token("eof", "", line))
    return tokens


# --- parser ------------------------------------------------------------------

class _Parser:
    def __init__(self, text, path):
        self.path = path
        self.tokens = _tokenize(text, path)
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos]

    def next(self):
        tok = self.tokens[self.pos]
        self.pos += 1
        return tok

    def fail(self, message, tok=None):
        tok = tok or self.peek()
        raise IdlError(self.path, tok.line, message)

    def accept(self, text):
        if self.peek().text == text and self.peek().kind in ("punct", "ident"):
            return self.next()
        return None

    def expect(self, text):
        tok = self.accept(text)
        if tok is None:
            found = self.peek().text or "end of file"
            self.fail(f"expected '{text}', found '{found}'")
        return tok

    def identifier(self, what):
        tok = self.peek()
        if tok.kind != "ident":
            self.fail(f"expected {what}, found '{tok.text or 'end of file'}'")
        return self.next().text

    def integer(self, what):
        tok = self.peek()
        if tok.kind != "int":
            self.fail(f"expected {what}, found '{tok.text or 'end of file'}'")
        self.next()
        return int(tok.text, 16) if "0x" in tok.text else int(tok.text, 10)

    def separator(self):
        # Thrift allows an optional ',' or ';' after list items.
        self.accept(",") or self.accept(";")

    def document(self):
        doc = Document(self.path)
        while self.peek().kind != "eof":
            tok = self.peek()
            word = tok.text
            if word == "namespace":
                self.next()
                lang = self.identifier("a namespace scope")
                doc.namespaces[lang] = self.identifier("a namespace")
            elif word == "typedef":
                self.next()
                t = self.type()
                name = self.identifier("a typedef name")
                doc.typedefs[name] = t
                self.separator()
            elif word == "enum":
                doc.enums.append(self.enum())
            elif word in ("struct", "exception"):
                doc.structs.append(self.struct())
            elif word == "service":
                doc.services.append(self.service())
            else:
                self.fail(f"unsupported declaration '{word}'")
        return doc

    def enum(self):
        line = self.expect("enum").line
        name = self.identifier("an enumeration name")
        self.expect("{")
        values, next_value = [], 0
        while not self.accept("}"):
            vline = self.peek().line
            vname = self.identifier("an enumerator name")
            value = self.integer("an enumerator value") if self.accept("=") else next_value
            if not INT32_MIN <= value <= INT32_MAX:
                raise IdlError(self.path, vline, f"value {value} of {name}.{vname} is not a 32-bit integer")
            if any(v.name == vname for v in values):
                raise IdlError(self.path, vline, f"enumerator {name}.{vname} declared twice")
            values.append(EnumValue(vname, value))
            next_value = value + 1
            self.separator()
        return Enum(name, values, line)

    def struct(self):
        tok = self.next()
        name = self.identifier("a structure name")
        self.expect("{")
        fields = self.field_list("}")
        return Struct(name, fields, tok.text == "exception", tok.line)

    def field_list(self, closing):
        fields = []
        while not self.accept(closing):
            fields.append(self.field())
            self.separator()
        return fields

    def field(self):
        line = self.peek().line
        if self.peek().kind != "int":
            self.fail("expected a field id: every field needs an explicit id")
        fid = self.integer("a field id")
        self.expect(":")
        requiredness = ""
        if self.peek().text in REQUIREDNESS and self.peek().kind == "ident":
            requiredness = self.next().text
        t = self.type()
        name = self.identifier("a field name")
        if self.peek().text == "=":
            self.fail(f"field '{name}' has a default value, which is not supported")
        if self.peek().text == "(":
            self.fail(f"field '{name}' has annotations, which are not supported")
        return Field(fid, name, t, requiredness, line)

    def type(self):
        word = self.identifier("a type")
        if word in ("list", "set"):
            self.expect("<")
            elem = self.type()
            self.expect(">")
            return Type(word, elem=elem)
        if word == "map":
            self.expect("<")
            key = self.type()
            self.expect(",")
            value = self.type()
            self.expect(">")
            return Type("map", key=key, value=value)
        if word in BASE_TYPES:
            return Type("base", "byte" if word == "i8" else word)
        return Type("named", word)

    def service(self):
        line = self.expect("service").line
        name = self.identifier("a service name")
        extends = self.identifier("a service name") if self.accept("extends") else ""
        self.expect("{")
        functions = []
        while not self.accept("}"):
            functions.append(self.function())
            self.separator()
        return Service(name, functions, extends, line)

    def function(self):
        line = self.peek().line
        oneway = bool(self.accept("oneway"))
        result = None if self.accept("void") else self.type()
        name = self.identifier("a method name")
        self.expect("(")
        args = self.field_list(")")
        throws = []
        if self.accept("throws"):
            self.expect("(")
            throws = self.field_list(")")
        return Function(name, result, args, throws, oneway, line)


# --- resolution and checks ----------------------------------------------------

def _resolve(doc, t, line, seen_typedefs=()):
    """Turns named types into enum or struct types, following typedefs."""
    if t.kind == "named":
        if t.name in doc.typedefs:
            if t.name in seen_typedefs:
                raise IdlError(doc.path, line, f"typedef '{t.name}' refers to itself")
            target = doc.typedefs[t.name]
            resolved = _resolve(doc, Type(**vars(target)), line, seen_typedefs + (t.name,))
            t.kind, t.name, t.elem, t.key, t.value, t.ref = (
                resolved.kind, resolved.name, resolved.elem, resolved.key, resolved.value, resolved.ref)
            return t
        enum = doc.enum(t.name)
        if enum is not None:
            t.kind, t.ref = "enum", enum
            return t
        struct = doc.struct(t.name)
        if struct is not None:
            t.kind, t.ref = "struct", struct
            return t
        raise IdlError(doc.path, line, f"unknown type '{t.name}'")
    for nested in (t.elem, t.key, t.value):
        if nested is not None:
            _resolve(doc, nested, line, seen_typedefs)
    return t


def _check_fields(doc, owner, fields, allow_zero=False):
    ids, names = {}, {}
    for f in fields:
        if not (0 if allow_zero else 1) <= f.id <= 32767:
            raise IdlError(doc.path, f.line, f"field id {f.id} of {owner} is out of range")
        if f.id in ids:
            raise IdlError(doc.path, f.line, f"field id {f.id} of {owner} used twice")
        if f.name in names:
            raise IdlError(doc.path, f.line, f"field name '{f.name}' of {owner} used twice")
        ids[f.id] = f
        names[f.name] = f
        _resolve(doc, f.type, f.line)


def _check(doc):
    declared = {}
    for kind, items in (("enum", doc.enums), ("struct", doc.structs), ("service", doc.services)):
        for item in items:
            if item.name in declared or item.name in doc.typedefs:
                raise IdlError(doc.path, item.line, f"name '{item.name}' declared twice")
            declared[item.name] = kind
    for enum in doc.enums:
        if not enum.values:
            raise IdlError(doc.path, enum.line, f"enumeration '{enum.name}' has no values")
        values = {}
        for v in enum.values:
            if v.value in values:
                raise IdlError(doc.path, enum.line,
                               f"{enum.name}.{v.name} repeats the value {v.value} of {values[v.value]}")
            values[v.value] = v.name
    for s in doc.structs:
        _check_fields(doc, s.name, s.fields)
    for svc in doc.services:
        names = set()
        for fn in svc.functions:
            if fn.name in names:
                raise IdlError(doc.path, fn.line, f"method '{fn.name}' of {svc.name} declared twice")
            names.add(fn.name)
            if fn.result is not None:
                _resolve(doc, fn.result, fn.line)
            _check_fields(doc, f"{svc.name}.{fn.name}", fn.args)
            _check_fields(doc, f"{svc.name}.{fn.name} throws", fn.throws)
            for t in fn.throws:
                if t.type.kind != "struct" or not t.type.ref.is_exception:
                    raise IdlError(doc.path, fn.line, f"{fn.name} throws '{t.type}', which is no exception")


def parse(text, path="<definition>"):
    """Parses and checks a definition; raises IdlError on the first fault."""
    doc = _Parser(text, path).document()
    _check(doc)
    return doc


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), path)
