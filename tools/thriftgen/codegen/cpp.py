"""C++ spellings of definition types, shared by every emitter.

Types are spelled relative to the namespace of the generated code: a structure
or enumeration is written by its bare name (`Message`, `ErrorCode::type`), so
that the same spelling serves any namespace the code is emitted into.
"""

from . import idl

WIRE_TYPES = {
    "bool": "T_BOOL",
    "byte": "T_BYTE",
    "i16": "T_I16",
    "i32": "T_I32",
    "i64": "T_I64",
    "double": "T_DOUBLE",
    "string": "T_STRING",
    "binary": "T_STRING",
}

BASE_CPP = {
    "bool": "bool",
    "byte": "int8_t",
    "i16": "int16_t",
    "i32": "int32_t",
    "i64": "int64_t",
    "double": "double",
    "string": "std::string",
    "binary": "std::string",
}

# Protocol read and write calls of the base types.
BASE_IO = {
    "bool": "Bool",
    "byte": "Byte",
    "i16": "I16",
    "i32": "I32",
    "i64": "I64",
    "double": "Double",
    "string": "String",
    "binary": "Binary",
}


def wire_type(t):
    """The protocol's type code constant of a type (without namespace)."""
    if t.kind == "base":
        return WIRE_TYPES[t.name]
    return {"enum": "T_I32", "struct": "T_STRUCT", "list": "T_LIST", "set": "T_SET", "map": "T_MAP"}[t.kind]


def cpp_type(t, prefix=""):
    """The C++ type of t; prefix (such as "ns::") qualifies declared names."""
    if t.kind == "base":
        return BASE_CPP[t.name]
    if t.kind == "enum":
        return f"{prefix}{t.name}::type"
    if t.kind == "struct":
        return f"{prefix}{t.name}"
    if t.kind == "list":
        return f"std::vector<{cpp_type(t.elem, prefix)}>"
    if t.kind == "set":
        return f"std::set<{cpp_type(t.elem, prefix)}>"
    return f"std::map<{cpp_type(t.key, prefix)}, {cpp_type(t.value, prefix)}>"


def zero_value(t):
    """Initial value of a member of type t, or None for class types."""
    if t.kind == "base":
        if t.name == "bool":
            return "false"
        if t.name == "double":
            return "0.0"
        if t.name in ("string", "binary"):
            return None
        return "0"
    if t.kind == "enum":
        return f"static_cast<{t.name}::type>(0)"
    return None


def min_wire_bytes(t):
    """Fewest bytes one value of type t takes in the compact encoding.

    Every value takes at least one byte (a structure its stop field, a
    container its count), a double always eight.
    """
    return 8 if t.kind == "base" and t.name == "double" else 1


def referenced_structs(t):
    """The structures that a type holds by value, directly or in containers."""
    if t.kind == "struct":
        return [t.ref]
    found = []
    for nested in (t.elem, t.key, t.value):
        if nested is not None:
            found.extend(referenced_structs(nested))
    return found


def definition_order(doc):
    """Structures in an order where each follows the structures it holds.

    The order of the definition is kept wherever the dependencies allow it.
    """
    ordered, state = [], {}

    def visit(s, chain):
        if state.get(s.name) == "done":
            return
        if state.get(s.name) == "visiting":
            cycle = " -> ".join(chain + [s.name])
            raise idl.IdlError(doc.path, s.line, f"structures hold each other by value: {cycle}")
        state[s.name] = "visiting"
        for f in s.fields:
            for dep in referenced_structs(f.type):
                visit(dep, chain + [s.name])
        state[s.name] = "done"
        ordered.append(s)

    for s in doc.structs:
        visit(s, [])
    return ordered


def split_parts(structs, parts, size_of=lambda s: len(s.fields) + 1):
    """Consecutive runs of structures with about the same number of fields each
    (or of any items, weighed by size_of): a run ends before the item that
    would take it past its share."""
    total = sum(size_of(s) for s in structs)
    chunks, current, weight = [], [], 0
    for s in structs:
        size = size_of(s)
        boundary = total * (len(chunks) + 1) / parts
        if current and len(chunks) < parts - 1 and weight + size / 2 > boundary:
            chunks.append(current)
            current = []
        current.append(s)
        weight += size
    chunks.append(current)
    while len(chunks) < parts:
        chunks.append([])
    return chunks


def cpp_namespace(doc, override=None):
    """The C++ namespace as a list of parts (from `namespace cpp a.b`)."""
    ns = override or doc.namespaces.get("cpp", "")
    return [p for p in ns.replace("::", ".").split(".") if p]


class Writer:
    """Collects lines of code with indentation."""

    def __init__(self):
        self.lines = []
        self.depth = 0

    def __call__(self, text=""):
        for line in text.split("\n") if text else [""]:
            self.lines.append(("  " * self.depth + line) if line else "")

    def indent(self):
        self.depth += 1

    def dedent(self):
        self.depth -= 1

    def text(self):
        return "\n".join(self.lines) + "\n"
