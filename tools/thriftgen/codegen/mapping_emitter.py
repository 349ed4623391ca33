"""Emits the dataset mapping of a definition's structures: for every structure
(exceptions have none) `BuildDataSet(Brantel::CVariantMap&, const T&)`, which
writes the set fields into a map keyed by field name, and
`FromDataSet(T&, Brantel::CVariantMap&)`, which fills a structure from the
keys that a map holds.

The rule, by field type (what BuildDataSet stores / how FromDataSet reads):
- string: VDT_STRING / toString();
- binary: VDT_STRING when the bytes are valid UTF-8 without a zero byte, else
  VDT_BINARY holding exactly the bytes / the exact bytes of a binary value,
  else toString();
- bool: VDT_BOOL / boolVal(); byte, i16, i32, enumeration: VDT_INT8, VDT_INT16,
  VDT_INT32 / int32Val() (int8Val(), int16Val()); i64: VDT_INT64 / int64Val();
- double: VDT_DOUBLE / the value of a double or float, integers converted
  numerically, 0.0 otherwise;
- structure: VDT_TREE, its own map / its own FromDataSet over the field as it
  is, when the value is a map;
- list, set: VDT_LIST of the elements' values in container order / each element
  read into a fresh element and appended (a set inserts); a structure element
  that is no map gives a default element; an integer element converts only
  from integer and boolean values, anything else gives 0;
- map: VDT_TREE, string keys unchanged, integer and enumeration keys as their
  decimal text / entries merged into the field, a key read as a strict decimal
  32-bit integer, an entry whose key does not parse skipped.

Presence: BuildDataSet writes a field if and only if its flag is set, and
builds a nested value completely before it creates the key; FromDataSet reads
a field if and only if the map holds its key, then sets the flag, whatever the
value's kind. A value of the wrong kind for a map or a list reads as empty
without touching anything shared.

Cost: BuildDataSet writes the keys in byte order, so each goes last in the
map; it makes each map with room for exactly its set fields (or entries), in
one allocation with the record of the value that will hold it, each list with
room for its elements, and the records of a structure's numbers and texts (or
of a container's) together in one batch.

The output is a public header declaring the exported functions, a private
header of the value helpers, and the definitions spread over `parts` sources
so that they compile in parallel.
"""

from . import cpp
from .cpp import Writer

# Field types of map keys that have a text form: the text itself, or decimal.
_TEXT_KEYS = ("string",)
_DECIMAL_KEYS = ("byte", "i16", "i32")

# The typed assignment (a C++ cast) that gives each integer its value kind.
_INTEGER_STORE = {"byte": "signed char", "i16": "short", "i32": "int", "i64": "long long"}
_INTEGER_READ = {"byte": "int8Val", "i16": "int16Val", "i32": "int32Val", "i64": "int64Val"}

HELPERS_NAMESPACE = "mapping"


class Options:
    def __init__(self, basename, namespace=None, export_macro="QUORVANE_API", parts=1, source_name=None):
        self.basename = basename  # output files are <basename>_mapping*.h / .cc
        self.namespace = namespace  # overrides `namespace cpp` of the definition
        self.export_macro = export_macro
        self.parts = parts
        self.source_name = source_name or f"{basename}.thrift"

    def header(self):
        return f"{self.basename}_mapping.h"

    def values_header(self):
        return f"{self.basename}_mapping_values.h"

    def source(self, part):
        return f"{self.basename}_mapping.cc" if self.parts == 1 else f"{self.basename}_mapping_{part}.cc"

    def sources(self):
        return [self.source(k) for k in range(1, self.parts + 1)]


def mapped_structs(doc):
    return [s for s in doc.structs if not s.is_exception]


def _check_type(t, where):
    if t.kind in ("list", "set"):
        _check_type(t.elem, where)
    elif t.kind == "map":
        key = t.key
        if not (key.kind == "enum" or (key.kind == "base" and key.name in _TEXT_KEYS + _DECIMAL_KEYS)):
            raise ValueError(f"{where}: map keys of type {key} have no text form in a dataset map")
        _check_type(t.value, where)


# Fields a structure's map shape can tell apart (one bit each).
_SHAPE_MOST = 64


def check_mappable(doc):
    """Refuses a definition with a field that the rule gives no form, or a
    structure with more fields than its map shape can tell apart."""
    for s in mapped_structs(doc):
        if len(s.fields) > _SHAPE_MOST:
            raise ValueError(f"{s.name}: more than {_SHAPE_MOST} fields for a dataset map")
        for f in s.fields:
            _check_type(f.type, f"{s.name}.{f.name}")


# --- building ------------------------------------------------------------------

def build_value(w, t, expr, depth, prefix="", helpers=HELPERS_NAMESPACE):
    """Emits what prepares the value of `expr` (type t) and returns an
    expression that a CVariant can be constructed from. Containers built here
    are locals, handed over with std::move rather than shared by a copy.

    The locals' names start with `prefix`, so that callers whose expressions
    use other names (the arguments of a service method) can keep them apart;
    each call needs a block of its own, as the names repeat across calls.
    `helpers` names the namespace of the value helpers (qualified by callers
    whose names could hide it)."""
    if t.kind == "base":
        if t.name == "binary":
            return f"{helpers}::BytesValue({expr})"
        if t.name in _INTEGER_STORE:
            return f"static_cast<{_INTEGER_STORE[t.name]}>({expr})"
        return expr  # string, bool, double: their own constructors
    if t.kind == "enum":
        return f"static_cast<int>({expr})"
    if t.kind == "struct":
        w(f"Brantel::CVariantMap {prefix}nested{depth};")
        w(f"BuildDataSet({prefix}nested{depth}, {expr});")
        return f"std::move({prefix}nested{depth})"
    if t.kind in ("list", "set"):
        w(f"Brantel::CVariantList {prefix}list{depth};")
        w(f"{prefix}list{depth}.reserve({expr}.size());")
        make = _element_maker(w, t.elem, expr, depth, prefix)
        w(f"for (const auto& {prefix}elem{depth} : {expr}) {{")
        w.indent()
        value = build_value(w, t.elem, f"{prefix}elem{depth}", depth + 1, prefix, helpers)
        w(f"{prefix}list{depth}.push_back({make}({value}));")
        w.dedent()
        w("}")
        return f"std::move({prefix}list{depth})"
    w(f"Brantel::CVariantMap {prefix}map{depth};")
    if _batched(t.value):
        # The map's room for its entries and the batch's for their values, in
        # one allocation.
        room = f"0, {expr}.size()" if _is_text(t.value) else f"{expr}.size(), 0"
        w(f"Brantel::CVariantBatch {prefix}values{depth}({prefix}map{depth}, {expr}.size(), {room});")
        make = f"{prefix}values{depth}"
    else:
        w(f"{prefix}map{depth}.reserve({expr}.size());")
        make = _element_maker(w, t.value, expr, depth, prefix)
    w(f"for (const auto& {prefix}entry{depth} : {expr}) {{")
    w.indent()
    value = build_value(w, t.value, f"{prefix}entry{depth}.second", depth + 1, prefix, helpers)
    if t.key.kind == "base" and t.key.name in _TEXT_KEYS:
        # Text keys come in key order from the source map: each goes last.
        w(f"{prefix}map{depth}.SetAt({prefix}entry{depth}.first, {make}({value}));")
    else:
        # Keyed by the decimal text ("%d").
        w(f"{prefix}map{depth}[static_cast<int>({prefix}entry{depth}.first)] = {make}({value});")
    w.dedent()
    w("}")
    return f"std::move({prefix}map{depth})"


def _batched(t):
    """Values of type t made by a CVariantBatch: numbers and texts (a binary
    value may be a buffer, which a batch does not make)."""
    return t.kind == "enum" or (t.kind == "base" and t.name != "binary")


def _is_text(t):
    return t.kind == "base" and t.name == "string"


def _element_maker(w, t, expr, depth, prefix):
    """What makes the values of a container's elements of type t: a batch with
    room for all of them for numbers and texts, declared here, else the
    value's constructor."""
    if not _batched(t):
        return "Brantel::CVariant"
    room = f"0, {expr}.size()" if _is_text(t) else f"{expr}.size(), 0"
    w(f"Brantel::CVariantBatch {prefix}values{depth}({room});")
    return f"{prefix}values{depth}"


def _key_order(f):
    """Map keys order byte by byte."""
    return f.name.encode("utf-8")


def _wrapped(terms, joiner, width):
    """The terms joined by `joiner`, in lines of at most `width` characters
    (a longer term stands alone); a line that goes on ends with the joiner's
    operator, if it has one."""
    lines = []
    line = ""
    for term in terms:
        piece = term if not line else joiner + term
        if line and len(line) + len(piece) > width:
            lines.append(line + joiner.rstrip())
            line = term
        else:
            line += piece
    lines.append(line)
    return lines


def _flag_sum(fields):
    """Lines of the sum of the fields' presence flags, a few to a line."""
    return _wrapped([f"value.__isset.{f.name}" for f in fields], " + ", 80)


def _emit_counted(w, head, *groups):
    """`head` followed by, for each group of fields, the sum of their flags as
    a size_t (0 for an empty group), separated by commas, and `);`."""
    cast = "static_cast<size_t>("
    pad = " " * len(head)
    for i, fields in enumerate(groups):
        lead = head if i == 0 else pad
        end = ");" if i == len(groups) - 1 else ","
        if not fields:
            w(f"{lead}0{end}")
            continue
        lines = _flag_sum(fields)
        for k, line in enumerate(lines):
            prefix = lead + cast if k == 0 else pad + " " * len(cast)
            suffix = ")" + end if k == len(lines) - 1 else ""
            w(prefix + line + suffix)


def _presence_lines(fields):
    """Lines of the presence bits of the fields (bit i for field i), a few to
    a line."""
    bits = [f"static_cast<uint64_t>(value.__isset.{f.name})" + (f" << {i}" if i else "")
            for i, f in enumerate(fields)]
    return _wrapped(bits, " | ", 80)


def _emit_keys(w, fields):
    """The shape's keys: the fields' names in key order."""
    w("static constexpr std::string_view kKeys[] = {")
    w.indent()
    w.indent()
    for line in _wrapped([f'"{f.name}",' for f in fields], " ", 100):
        w(line)
    w.dedent()
    w.dedent()
    w("};")


def _emit_build(w, s):
    w(f"void BuildDataSet(Brantel::CVariantMap& map, const {s.name}& value) {{")
    w.indent()
    numbers = [f for f in s.fields if _batched(f.type) and not _is_text(f.type)]
    texts = [f for f in s.fields if _is_text(f.type)]
    # A fresh map is made holding the keys of the set fields, copied whole
    # from this thread's map of the same keys, and each value goes into the
    # next entry, in key order; the records of the set numbers and texts are
    # made in the same allocation. (A map that exists already is left as it
    # is: the values are stored by key and the records get their own.)
    fields = sorted(s.fields, key=_key_order)
    if fields:
        _emit_keys(w, fields)
        w(f"static thread_local Brantel::CVariantMapShape shape(kKeys, {len(fields)});")
        head = "Brantel::CVariantBatch values(map, shape, "
        pad = " " * len(head)
        lines = _presence_lines(fields)
        for k, line in enumerate(lines):
            w((head if k == 0 else pad) + line + ("," if k == len(lines) - 1 else ""))
        _emit_counted(w, pad, numbers, texts)
    for i, f in enumerate(fields):
        t = f.type
        # An entry goes by its key's place among the shape's keys.
        key = f"{i} /* {f.name} */"
        if t.kind in ("base", "enum"):
            value = build_value(w, t, f"value.{f.name}", 0)
            make = "values" if _batched(t) else "Brantel::CVariant"
            w(f"if (value.__isset.{f.name}) values.Put({key}, {make}({value}));")
            continue
        # The nested value is complete before it goes into the map.
        w(f"if (value.__isset.{f.name}) {{")
        w.indent()
        value = build_value(w, t, f"value.{f.name}", 0)
        w(f"values.Put({key}, Brantel::CVariant({value}));")
        w.dedent()
        w("}")
    w.dedent()
    w("}")
    w()


# --- reading -------------------------------------------------------------------

def _read_scalar(t, src, contained):
    """An expression giving the value of type t read from the CVariant `src`.

    Integers held in containers convert only from integer and boolean values;
    a field reads through the value's own conversion, text included.
    """
    if t.kind == "enum":
        reading = f"{HELPERS_NAMESPACE}::IntegerElement({src})" if contained else f"{src}.int32Val()"
        return f"static_cast<{t.name}::type>({reading})"
    name = t.name
    if name == "string":
        return f"{src}.toString()"
    if name == "binary":
        return f"{HELPERS_NAMESPACE}::BytesOf({src})"
    if name == "bool":
        return f"{src}.boolVal()"
    if name == "double":
        return f"{HELPERS_NAMESPACE}::DoubleOf({src})"
    if contained:
        element = "Integer64Element" if name == "i64" else "IntegerElement"
        return f"static_cast<{cpp.BASE_CPP[name]}>({HELPERS_NAMESPACE}::{element}({src}))"
    return f"{src}.{_INTEGER_READ[name]}()"


def _read_value(w, t, src, target, depth, contained=False):
    """Emits the reading of the CVariant `src` into the lvalue `target`.

    Containers are added to; a structure is read over what it holds.
    """
    if t.kind in ("base", "enum"):
        w(f"{target} = {_read_scalar(t, src, contained)};")
    elif t.kind == "struct":
        w(f"if ({src}.GetVariantType() == Brantel::VDT_TREE) FromDataSet({target}, {src}.mapVal());")
    elif t.kind in ("list", "set"):
        w(f"if ({src}.GetVariantType() == Brantel::VDT_LIST) {{")
        w.indent()
        w(f"for (const Brantel::CVariant& item{depth} : {src}.listVal()) {{")
        w.indent()
        _read_fresh(w, t.elem, f"item{depth}", f"elem{depth}", depth)
        add = "push_back" if t.kind == "list" else "insert"
        w(f"{target}.{add}(std::move(elem{depth}));")
        w.dedent()
        w("}")
        w.dedent()
        w("}")
    else:
        w(f"if ({src}.GetVariantType() == Brantel::VDT_TREE) {{")
        w.indent()
        w(f"for (const auto& entry{depth} : {src}.mapVal()) {{")
        w.indent()
        if t.key.kind == "base" and t.key.name in _TEXT_KEYS:
            key = f"entry{depth}.first"
        else:
            w(f"int32_t number{depth} = 0;")
            w(f"if (!{HELPERS_NAMESPACE}::ParseDecimalKey(entry{depth}.first, number{depth})) continue;")
            key = f"static_cast<{cpp.cpp_type(t.key)}>(number{depth})"
        if t.value.kind in ("base", "enum"):
            w(f"{target}[{key}] = {_read_scalar(t.value, f'entry{depth}.second', True)};")
        else:
            # A nested value replaces the entry of the same key.
            _read_fresh(w, t.value, f"entry{depth}.second", f"elem{depth}", depth)
            w(f"{target}[{key}] = std::move(elem{depth});")
        w.dedent()
        w("}")
        w.dedent()
        w("}")


def _read_fresh(w, t, src, name, depth):
    """Emits a fresh local `name` of type t (defaults, no flag) read from `src`."""
    if t.kind in ("base", "enum"):
        w(f"{cpp.cpp_type(t)} {name} = {_read_scalar(t, src, True)};")
        return
    w(f"{cpp.cpp_type(t)} {name};")
    _read_value(w, t, src, name, depth + 1, contained=True)


def _emit_read(w, s):
    w(f"void FromDataSet({s.name}& value, Brantel::CVariantMap& map) {{")
    w.indent()
    for f in s.fields:
        w(f'if (const Brantel::CVariant* found = {HELPERS_NAMESPACE}::Find(map, "{f.name}")) {{')
        w.indent()
        _read_value(w, f.type, "(*found)", f"value.{f.name}", 0)
        w(f"value.__isset.{f.name} = true;")
        w.dedent()
        w("}")
    w.dedent()
    w("}")
    w()


# --- files -----------------------------------------------------------------------

def _banner(w, opts, what):
    w(f"// Generated by tools/thriftgen from {opts.source_name}: do not edit, the build")
    w(f"// regenerates it. {what}")


def emit_header(doc, opts):
    api = opts.export_macro
    ns = cpp.cpp_namespace(doc, opts.namespace)
    w = Writer()
    _banner(w, opts, "Dataset mapping of the protocol structures.")
    w("//")
    w("// BuildDataSet writes the fields whose presence flag is set into `map`, keyed")
    w("// by field name, and leaves the map's other keys as they are. FromDataSet")
    w("// reads each field whose key `map` holds and sets its flag; it adds to")
    w("// containers, reads nested structures over what they hold, never changes")
    w("// `map`, and leaves fields whose key is absent untouched. Neither reports")
    w("// errors; allocation failures pass to the caller. No state is kept: calls on")
    w("// different maps and structures may run on any threads at once, while one")
    w("// map or structure is used by one thread at a time (reading a value may")
    w("// cache its text form in the value shared with other maps).")
    w("#pragma once")
    w()
    w("#include <Brantel/Variant.h>")
    w()
    w(f'#include "{opts.basename}_types.h"')
    w()
    for part in ns:
        w(f"namespace {part} {{")
    w()
    for s in mapped_structs(doc):
        w(f"{api} void BuildDataSet(Brantel::CVariantMap& map, const {s.name}& value);")
        w(f"{api} void FromDataSet({s.name}& value, Brantel::CVariantMap& map);")
    w()
    for part in reversed(ns):
        w(f"}}  // namespace {part}")
    return w.text()


_HELPER_DECLARATIONS = """\
// The entry under key, or null; never inserts into the map.
const Brantel::CVariant* Find(const Brantel::CVariantMap& map, const char* key);

// A binary field's value: text when the bytes are valid UTF-8 without a zero
// byte (stored as text fields are), otherwise a binary value of exactly the bytes.
Brantel::CVariant BytesValue(const std::string& bytes);

// The exact bytes of a binary value; the text form of any other value.
std::string BytesOf(const Brantel::CVariant& value);

// A double or float as it is, an integer converted numerically, 0.0 otherwise.
double DoubleOf(const Brantel::CVariant& value);

// An integer held in a container: integer and boolean values through their own
// conversion (the low bits of wider integers), anything else 0.
int32_t IntegerElement(const Brantel::CVariant& value);
int64_t Integer64Element(const Brantel::CVariant& value);

// A map key as a strict decimal 32-bit integer: an optional minus sign and
// digits, nothing else, within range. False, number untouched, otherwise.
bool ParseDecimalKey(const std::string& text, int32_t& number);
"""

_HELPER_DEFINITIONS = """\
namespace {

bool IsIntegerOrBool(Brantel::VARIANT_DATA_TYPE type) {
  switch (type) {
    case Brantel::VDT_BOOL:
    case Brantel::VDT_INT8:
    case Brantel::VDT_INT16:
    case Brantel::VDT_INT32:
    case Brantel::VDT_INT64:
    case Brantel::VDT_UINT8:
    case Brantel::VDT_UINT16:
    case Brantel::VDT_UINT32:
    case Brantel::VDT_UINT64:
      return true;
    default:
      return false;
  }
}

// Well-formed UTF-8 without a zero byte: text that the text assignment keeps
// byte for byte.
bool IsPlainText(const std::string& bytes) {
  return bytes.find('\\0') == std::string::npos && Brantel::IsWellFormedUtf8(bytes);
}

}  // namespace

const Brantel::CVariant* Find(const Brantel::CVariantMap& map, const char* key) {
  const Brantel::CVariantMap::const_iterator found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

Brantel::CVariant BytesValue(const std::string& bytes) {
  if (IsPlainText(bytes)) return Brantel::CVariant(bytes);
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("binary field too large for a dataset value");
  }
  Brantel::CStreamBuffer buffer;
  if (!buffer.Append(bytes.data(), static_cast<int>(bytes.size()))) throw std::bad_alloc();
  return Brantel::CVariant(buffer);
}

std::string BytesOf(const Brantel::CVariant& value) {
  if (value.GetVariantType() != Brantel::VDT_BINARY) return value.toString();
  const Brantel::CStreamBuffer& buffer = value.binaryVal();
  const char* data = buffer.GetBuffer();
  return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(buffer.GetStoredSize()));
}

double DoubleOf(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_FLOAT:
    case Brantel::VDT_DOUBLE:
      return value.doubleVal();
    case Brantel::VDT_UINT64:
      return static_cast<double>(value.uint64Val());
    case Brantel::VDT_BOOL:
      return 0.0;  // not a number: as the value's own reading
    default:
      return IsIntegerOrBool(value.GetVariantType()) ? static_cast<double>(value.int64Val()) : 0.0;
  }
}

int32_t IntegerElement(const Brantel::CVariant& value) {
  return IsIntegerOrBool(value.GetVariantType()) ? value.int32Val() : 0;
}

int64_t Integer64Element(const Brantel::CVariant& value) {
  return IsIntegerOrBool(value.GetVariantType()) ? value.int64Val() : 0;
}

bool ParseDecimalKey(const std::string& text, int32_t& number) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{1} << 31) return false;  // beyond every 32-bit value
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int32_t>::max()) return false;
  number = static_cast<int32_t>(result);
  return true;
}
"""


def emit_values_header(doc, opts):
    ns = cpp.cpp_namespace(doc, opts.namespace)
    w = Writer()
    _banner(w, opts, "Value helpers of the dataset mapping,")
    w("// private to the library that holds the mapping; they keep no state.")
    w("#pragma once")
    w()
    w("#include <cstdint>")
    w("#include <string>")
    w()
    w("#include <Brantel/Variant.h>")
    w()
    for part in ns + [HELPERS_NAMESPACE]:
        w(f"namespace {part} {{")
    w()
    w(_HELPER_DECLARATIONS)
    for part in reversed(ns + [HELPERS_NAMESPACE]):
        w(f"}}  // namespace {part}")
    return w.text()


def emit_sources(doc, opts):
    """[(file name, text)] of the parts; the first also defines the helpers."""
    ns = cpp.cpp_namespace(doc, opts.namespace)
    result = []
    for index, structs in enumerate(cpp.split_parts(mapped_structs(doc), opts.parts)):
        w = Writer()
        _banner(w, opts, f"Dataset mapping, part {index + 1} of {opts.parts}.")
        w(f'#include "{opts.header()}"')
        w()
        if index == 0:
            w("#include <limits>")
            w("#include <new>")
            w("#include <stdexcept>")
        w("#include <utility>")
        w()
        if index == 0:
            w("#include <Brantel/StreamBuffer.h>")
            w("#include <Brantel/StringUtility.h>")
            w()
        w(f'#include "{opts.values_header()}"')
        w()
        for part in ns:
            w(f"namespace {part} {{")
        w()
        if index == 0:
            w(f"namespace {HELPERS_NAMESPACE} {{")
            w()
            w(_HELPER_DEFINITIONS)
            w(f"}}  // namespace {HELPERS_NAMESPACE}")
            w()
        for s in structs:
            _emit_build(w, s)
            _emit_read(w, s)
        for part in reversed(ns):
            w(f"}}  // namespace {part}")
        result.append((opts.source(index + 1), w.text()))
    return result
