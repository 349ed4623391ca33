"""Emits the C++ protocol types of a definition: enumerations with their
tables, structures and exceptions with their wire reading and writing, and
the named key constants.

Rules that every emitted type follows:
- one public member per field in declaration order, then the public presence
  record `__isset` with one bool per field; everything starts zero or empty;
- `write` emits exactly the fields whose flag is set, in ascending id, and
  returns the byte count summed from the protocol calls;
- `read` stores each field whose id and wire type match, sets its flag, and
  skips everything else; it never clears what the input lacks;
- a container count is refused before anything is allocated when it exceeds
  what is left of the input (`CheckContainerSize`); a list is never sized to
  its count, it grows as its elements are read after a capped reserve;
- an allocation that fails while reading becomes a TProtocolException
  (`ThrowReadAllocationFailure`), so that every failure of `read` is a
  TException;
- structures order by every field, then the flags, so that a set keeps every
  distinct value;
- exceptions derive from apache::thrift::TException and keep its `what()`.
"""

from . import cpp
from .cpp import Writer

P = "::apache::thrift::protocol::"


class Options:
    def __init__(self, basename, namespace=None, export_macro="QUORVANE_API",
                 export_header="QuorvaneExport.h", key_constants=None, source_name=None, parts=1):
        self.basename = basename  # output files are <basename>_types.h and .cc
        self.namespace = namespace  # overrides `namespace cpp` of the definition
        self.export_macro = export_macro
        self.export_header = export_header
        # [(structure, [field names])]: the named field-name constants to emit
        self.key_constants = key_constants or []
        self.source_name = source_name or f"{basename}.thrift"
        # Number of source files: <basename>_types.cc alone, or _types_1.cc ...
        # _types_N.cc, so that the definitions compile in parallel.
        self.parts = parts

    def source(self, part):
        return f"{self.basename}_types.cc" if self.parts == 1 else f"{self.basename}_types_{part}.cc"


def _key_constant_name(field_name):
    return "k" + field_name[:1].upper() + field_name[1:]


def check_key_constants(doc, key_constants):
    for struct_name, names in key_constants:
        s = doc.struct(struct_name)
        if s is None:
            raise ValueError(f"key constants: no structure '{struct_name}' in {doc.path}")
        for name in names:
            if s.field_named(name) is None:
                raise ValueError(f"key constants: '{struct_name}' has no field '{name}'")


# --- reading and writing of one value ---------------------------------------

def emit_write_value(w, t, expr, depth=0):
    """Writes the value `expr` of type t to `oprot`."""
    if t.kind == "base":
        w(f"xfer += oprot->write{cpp.BASE_IO[t.name]}({expr});")
    elif t.kind == "enum":
        w(f"xfer += oprot->writeI32(static_cast<int32_t>({expr}));")
    elif t.kind == "struct":
        w(f"xfer += {expr}.write(oprot);")
    elif t.kind in ("list", "set"):
        begin = "writeListBegin" if t.kind == "list" else "writeSetBegin"
        end = "writeListEnd" if t.kind == "list" else "writeSetEnd"
        w(f"xfer += oprot->{begin}({P}{cpp.wire_type(t.elem)}, static_cast<uint32_t>({expr}.size()));")
        w(f"for (const auto& elem{depth} : {expr}) {{")
        w.indent()
        emit_write_value(w, t.elem, f"elem{depth}", depth + 1)
        w.dedent()
        w("}")
        w(f"xfer += oprot->{end}();")
    else:
        w(f"xfer += oprot->writeMapBegin({P}{cpp.wire_type(t.key)}, {P}{cpp.wire_type(t.value)}, "
          f"static_cast<uint32_t>({expr}.size()));")
        w(f"for (const auto& entry{depth} : {expr}) {{")
        w.indent()
        emit_write_value(w, t.key, f"entry{depth}.first", depth + 1)
        emit_write_value(w, t.value, f"entry{depth}.second", depth + 1)
        w.dedent()
        w("}")
        w("xfer += oprot->writeMapEnd();")


def emit_read_value(w, t, target, depth=0):
    """Reads one value of type t from `iprot` into the lvalue `target`."""
    if t.kind == "base":
        w(f"xfer += iprot->read{cpp.BASE_IO[t.name]}({target});")
    elif t.kind == "enum":
        # Any 32-bit value is kept, whether the enumeration names it or not.
        w("{")
        w(f"  int32_t number{depth} = 0;")
        w(f"  xfer += iprot->readI32(number{depth});")
        w(f"  {target} = static_cast<{t.name}::type>(number{depth});")
        w("}")
    elif t.kind == "struct":
        w(f"xfer += {target}.read(iprot);")
    elif t.kind in ("list", "set"):
        kind = "List" if t.kind == "list" else "Set"
        w("{")
        w.indent()
        w(f"{target}.clear();")
        w(f"uint32_t count{depth} = 0;")
        w(f"{P}TType elemType{depth};")
        w(f"xfer += iprot->read{kind}Begin(elemType{depth}, count{depth});")
        w(f"CheckContainerSize(iprot, count{depth}, {cpp.min_wire_bytes(t.elem)});")
        if t.kind == "list":
            # The count is only what the input claims: the list grows as its
            # elements are read, after a reserve that is capped.
            w(f"ReserveForRead({target}, count{depth});")
            w(f"for (uint32_t i{depth} = 0; i{depth} < count{depth}; ++i{depth}) {{")
            w.indent()
            w(f"{target}.emplace_back();")
            emit_read_value(w, t.elem, f"{target}.back()", depth + 1)
        else:
            w(f"for (uint32_t i{depth} = 0; i{depth} < count{depth}; ++i{depth}) {{")
            w.indent()
            zero = cpp.zero_value(t.elem)
            init = f" = {zero}" if zero else ""
            w(f"{cpp.cpp_type(t.elem)} elem{depth}{init};")
            emit_read_value(w, t.elem, f"elem{depth}", depth + 1)
            w(f"{target}.insert(std::move(elem{depth}));")
        w.dedent()
        w("}")
        w(f"xfer += iprot->read{kind}End();")
        w.dedent()
        w("}")
    else:
        w("{")
        w.indent()
        w(f"{target}.clear();")
        w(f"uint32_t count{depth} = 0;")
        w(f"{P}TType keyType{depth};")
        w(f"{P}TType valueType{depth};")
        w(f"xfer += iprot->readMapBegin(keyType{depth}, valueType{depth}, count{depth});")
        w(f"CheckContainerSize(iprot, count{depth}, "
          f"{cpp.min_wire_bytes(t.key) + cpp.min_wire_bytes(t.value)});")
        w(f"for (uint32_t i{depth} = 0; i{depth} < count{depth}; ++i{depth}) {{")
        w.indent()
        zero = cpp.zero_value(t.key)
        init = f" = {zero}" if zero else ""
        w(f"{cpp.cpp_type(t.key)} key{depth}{init};")
        emit_read_value(w, t.key, f"key{depth}", depth + 1)
        # A repeated key reads into the same entry, so the last value stays.
        w(f"{cpp.cpp_type(t.value)}& value{depth} = {target}[std::move(key{depth})];")
        emit_read_value(w, t.value, f"value{depth}", depth + 1)
        w.dedent()
        w("}")
        w("xfer += iprot->readMapEnd();")
        w.dedent()
        w("}")


def emit_read_function(w, cls, fields):
    """`cls::read`: fields [(id, type, target expression, flag name)], each read
    when its id and wire type match and flagged, everything else skipped."""
    w(f"uint32_t {cls}::read({P}TProtocol* iprot) {{")
    w.indent()
    w(f"{P}TInputRecursionTracker tracker(*iprot);")
    # Memory that cannot be had for what the input declares is a failure of
    # the input, reported like every other one as a protocol exception.
    w("try {")
    w.indent()
    w("uint32_t xfer = 0;")
    w("std::string fieldName;")
    w(f"{P}TType fieldType;")
    w("int16_t fieldId = 0;")
    w("xfer += iprot->readStructBegin(fieldName);")
    w("while (true) {")
    w.indent()
    w("xfer += iprot->readFieldBegin(fieldName, fieldType, fieldId);")
    w(f"if (fieldType == {P}T_STOP) break;")
    if fields:
        w("switch (fieldId) {")
        for fid, t, target, flag in sorted(fields, key=lambda f: f[0]):
            w(f"  case {fid}:")
            w.indent()
            w.indent()
            w(f"if (fieldType == {P}{cpp.wire_type(t)}) {{")
            w.indent()
            emit_read_value(w, t, target)
            w(f"this->__isset.{flag} = true;")
            w.dedent()
            w("} else {")
            w("  xfer += iprot->skip(fieldType);")
            w("}")
            w("break;")
            w.dedent()
            w.dedent()
        w("  default:")
        w("    xfer += iprot->skip(fieldType);")
        w("    break;")
        w("}")
    else:
        w("xfer += iprot->skip(fieldType);")
    w("xfer += iprot->readFieldEnd();")
    w.dedent()
    w("}")
    w("xfer += iprot->readStructEnd();")
    w("return xfer;")
    w.dedent()
    w("} catch (const std::bad_alloc&) {")
    w(f'  ThrowReadAllocationFailure("{cls}");')
    w("}")
    w.dedent()
    w("}")
    w()


# --- header ------------------------------------------------------------------

def _emit_enum_decl(w, e, api):
    w(f"struct {e.name} {{")
    w(f"  enum type : int32_t {{")
    for v in e.values:
        w(f"    {v.name} = {v.value},")
    w("  };")
    w("};")
    n = len(e.values)
    w(f"extern {api} const int _k{e.name}Values[{n}];")
    w(f"extern {api} const char* const _k{e.name}Names[{n}];")
    w(f"extern {api} const std::map<int, const char*> _{e.name}_VALUES_TO_NAMES;")
    w()


def _emit_class_decl(w, s, api):
    w(f"struct _{s.name}__isset {{")
    for f in s.fields:
        w(f"  bool {f.name} = false;")
    w("};")
    w()
    base = " : public ::apache::thrift::TException" if s.is_exception else ""
    w(f"class {api} {s.name}{base} {{")
    w(" public:")
    w.indent()
    w(f"{s.name}();")
    w(f"{s.name}(const {s.name}& other);")
    w(f"{s.name}& operator=(const {s.name}& other);")
    if s.is_exception:
        w(f"~{s.name}() noexcept override;")
    else:
        w(f"{s.name}({s.name}&& other) noexcept = default;")
        w(f"{s.name}& operator=({s.name}&& other) noexcept = default;")
        w(f"virtual ~{s.name}();")
    w()
    for f in s.fields:
        w(f"{cpp.cpp_type(f.type)} {f.name};")
    w()
    w(f"_{s.name}__isset __isset;")
    w()
    w(f"uint32_t read({P}TProtocol* iprot);")
    w(f"uint32_t write({P}TProtocol* oprot) const;")
    if not s.is_exception:
        w()
        w("// Strict weak ordering over every field in declaration order, then the")
        w("// presence flags: values that differ anywhere are distinct set elements.")
        w(f"bool operator<(const {s.name}& other) const;")
    if s.is_exception:
        w()
        w("// The base's message, which this type never sets: \"Default TException.\".")
        w("const char* what() const noexcept override;")
    w.dedent()
    w("};")
    w()


def emit_header(doc, opts):
    api = opts.export_macro
    ns = cpp.cpp_namespace(doc, opts.namespace)
    w = Writer()
    w(f"// Generated by tools/thriftgen from {opts.source_name}: do not edit, the build")
    w("// regenerates it. Protocol types: plain values, one thread at a time each.")
    w("#pragma once")
    w()
    for inc in ("cstdint", "map", "set", "string", "vector"):
        w(f"#include <{inc}>")
    w()
    w("#include <thrift/Thrift.h>")
    w("#include <thrift/protocol/TProtocol.h>")
    w()
    w(f'#include "{opts.export_header}"')
    w()
    for part in ns:
        w(f"namespace {part} {{")
    w()
    for e in doc.enums:
        _emit_enum_decl(w, e, api)
    for s in doc.structs:
        w(f"class {s.name};")
    if doc.structs:
        w()
    for s in cpp.definition_order(doc):
        _emit_class_decl(w, s, api)
    if opts.key_constants:
        w("// Field names used as dataset keys by code that reads mapped structures.")
        w("namespace constant {")
        for struct_name, names in opts.key_constants:
            w(f"namespace {struct_name} {{")
            for name in names:
                w(f"extern {api} const char {_key_constant_name(name)}[];")
            w(f"}}  // namespace {struct_name}")
        w("}  // namespace constant")
        w()
    w("// Refuses, with TProtocolException SIZE_LIMIT, a container count read from")
    w("// the input when its elements (at least minElementBytes each) cannot fit in")
    w("// what is left of the input; called before anything is reserved for them.")
    w(f"{api} void CheckContainerSize({P}TProtocol* iprot, uint32_t count,")
    w("                                     uint32_t minElementBytes);")
    w()
    w("// Throws TProtocolException SIZE_LIMIT for an allocation that failed while")
    w("// reading typeName: std::bad_alloc is no TException, and its callers catch those.")
    w(f"[[noreturn]] {api} void ThrowReadAllocationFailure(const char* typeName);")
    w()
    for part in reversed(ns):
        w(f"}}  // namespace {part}")
    return w.text()


# --- source ------------------------------------------------------------------

def _emit_enum_tables(w, e):
    n = len(e.values)
    w(f"const int _k{e.name}Values[{n}] = {{")
    for v in e.values:
        w(f"    {e.name}::{v.name},")
    w("};")
    w(f"const char* const _k{e.name}Names[{n}] = {{")
    for v in e.values:
        w(f'    "{v.name}",')
    w("};")
    w()


def _emit_class_def(w, s):
    name = s.name
    inits = [f"{f.name}({cpp.zero_value(f.type)})" for f in s.fields if cpp.zero_value(f.type)]
    if inits:
        w(f"{name}::{name}()")
        w("    : " + ",\n      ".join(inits) + " {}")
    else:
        w(f"{name}::{name}() {{}}")
    w()
    # Copies member by member, presence flags included.
    w(f"{name}::{name}(const {name}& other) = default;")
    w(f"{name}& {name}::operator=(const {name}& other) = default;")
    if s.is_exception:
        w(f"{name}::~{name}() noexcept {{}}")
        w()
        w(f"const char* {name}::what() const noexcept {{")
        w("  return ::apache::thrift::TException::what();")
        w("}")
    else:
        w(f"{name}::~{name}() {{}}")
    w()

    emit_read_function(w, name, [(f.id, f.type, f"this->{f.name}", f.name) for f in s.fields])

    w(f"uint32_t {name}::write({P}TProtocol* oprot) const {{")
    w.indent()
    w(f"{P}TOutputRecursionTracker tracker(*oprot);")
    w("uint32_t xfer = 0;")
    w(f'xfer += oprot->writeStructBegin("{name}");')
    for f in s.fields_by_id():
        w(f"if (this->__isset.{f.name}) {{")
        w.indent()
        w(f'xfer += oprot->writeFieldBegin("{f.name}", {P}{cpp.wire_type(f.type)}, {f.id});')
        emit_write_value(w, f.type, f"this->{f.name}")
        w("xfer += oprot->writeFieldEnd();")
        w.dedent()
        w("}")
    w("xfer += oprot->writeFieldStop();")
    w("xfer += oprot->writeStructEnd();")
    w("return xfer;")
    w.dedent()
    w("}")
    w()

    if not s.is_exception:
        w(f"bool {name}::operator<(const {name}& other) const {{")
        for f in s.fields:
            w(f"  if ({f.name} < other.{f.name}) return true;")
            w(f"  if (other.{f.name} < {f.name}) return false;")
        for f in s.fields:
            w(f"  if (__isset.{f.name} != other.__isset.{f.name}) return other.__isset.{f.name};")
        w("  return false;")
        w("}")
        w()


_CHECK_CONTAINER_SIZE = """\
void CheckContainerSize(::apache::thrift::protocol::TProtocol* iprot, uint32_t count,
                        uint32_t minElementBytes) {
  if (count == 0) return;
  const uint64_t needed = static_cast<uint64_t>(count) * minElementBytes;
  std::shared_ptr<::apache::thrift::transport::TTransport> transport = iprot->getTransport();
  bool fits = true;
  ::apache::thrift::transport::TTransport& source = *transport;
  if (typeid(source) == typeid(::apache::thrift::transport::TMemoryBuffer)) {
    // A memory buffer knows exactly how many bytes are left.
    fits = needed <= static_cast<::apache::thrift::transport::TMemoryBuffer&>(source).available_read();
  } else {
    // Other transports know the size of the message being read, when they were
    // told it, or else the configured maximum message size.
    try {
      transport->checkReadBytesAvailable(static_cast<long int>(needed));
    } catch (const ::apache::thrift::transport::TTransportException&) {
      fits = false;
    }
  }
  if (!fits) {
    throw ::apache::thrift::protocol::TProtocolException(
        ::apache::thrift::protocol::TProtocolException::SIZE_LIMIT,
        "container of " + std::to_string(count) + " elements exceeds the bytes left in the input");
  }
}

void ThrowReadAllocationFailure(const char* typeName) {
  throw ::apache::thrift::protocol::TProtocolException(
      ::apache::thrift::protocol::TProtocolException::SIZE_LIMIT,
      std::string("out of memory while reading ") + typeName);
}
"""

# Emitted into every source part: the reserve ahead of reading a list.
RESERVE_FOR_READ = """\
namespace {

// A list's count is only what the input claims: at most this many bytes of
// elements are reserved ahead, and the list grows as its elements are read.
constexpr size_t kMostReservedBytes = 4096;

template <class T>
void ReserveForRead(std::vector<T>& list, uint32_t count) {
  constexpr size_t kMost = sizeof(T) < kMostReservedBytes ? kMostReservedBytes / sizeof(T) : 1;
  list.reserve(std::min<size_t>(count, kMost));
}

}  // namespace
"""


def emit_source(doc, opts, structs=None, part=1):
    """One source file: the first part also holds the enumeration tables, the
    container check and the key constants; `structs` (default: all) are the
    structures whose definitions it holds."""
    ns = cpp.cpp_namespace(doc, opts.namespace)
    first = part == 1
    w = Writer()
    w(f"// Generated by tools/thriftgen from {opts.source_name}: do not edit, the build")
    if opts.parts == 1:
        w("// regenerates it.")
    else:
        w(f"// regenerates it. Part {part} of {opts.parts}.")
    w(f'#include "{opts.basename}_types.h"')
    w()
    w("#include <algorithm>")
    w("#include <new>")
    if first:
        w("#include <typeinfo>")
    w("#include <utility>")
    w()
    w("#include <thrift/protocol/TProtocolException.h>")
    if first:
        w("#include <thrift/transport/TBufferTransports.h>")
        w("#include <thrift/transport/TTransportException.h>")
    w()
    for p in ns:
        w(f"namespace {p} {{")
    w()
    if first and doc.enums:
        w("namespace {")
        w()
        w("// Inserts in index order; a value already present would keep its first name.")
        w("std::map<int, const char*> NamesByValue(const int* values, const char* const* names,")
        w("                                        int count) {")
        w("  std::map<int, const char*> map;")
        w("  for (int i = 0; i < count; ++i) map.insert(std::make_pair(values[i], names[i]));")
        w("  return map;")
        w("}")
        w()
        w("}  // namespace")
        w()
    if first:
        for e in doc.enums:
            _emit_enum_tables(w, e)
        if doc.enums:
            w("// Built when the library is loaded, in the order of the definition, and")
            w("// destroyed in the reverse order at unload; never changed in between.")
        for e in doc.enums:
            w(f"const std::map<int, const char*> _{e.name}_VALUES_TO_NAMES =")
            w(f"    NamesByValue(_k{e.name}Values, _k{e.name}Names, {len(e.values)});")
        if doc.enums:
            w()
        w(_CHECK_CONTAINER_SIZE)
    w(RESERVE_FOR_READ)
    for s in doc.structs if structs is None else structs:
        _emit_class_def(w, s)
    if first and opts.key_constants:
        w("namespace constant {")
        for struct_name, names in opts.key_constants:
            w(f"namespace {struct_name} {{")
            for name in names:
                w(f'const char {_key_constant_name(name)}[] = "{name}";')
            w(f"}}  // namespace {struct_name}")
        w("}  // namespace constant")
        w()
    for p in reversed(ns):
        w(f"}}  // namespace {p}")
    return w.text()


def emit_sources(doc, opts):
    """[(file name, text)] of the source parts, structures in definition order."""
    return [(opts.source(k + 1), emit_source(doc, opts, chunk, k + 1))
            for k, chunk in enumerate(cpp.split_parts(doc.structs, opts.parts))]
