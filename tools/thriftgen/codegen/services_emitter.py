"""Emits the service clients of a definition: for every service `S` with the
record prefix `R` (from the side table), in the definition's namespace,

- `SIf`: an abstract interface, a virtual destructor, then one pure virtual
  operation per method in definition order;
- per method `m` four records: `R_m_args` and `R_m_result` (the server
  halves, owning their values) and `R_m_pargs` and `R_m_presult` (the client
  halves, pointing at the caller's arguments and result);
- `SClient`, which implements `SIf` over one protocol: per method the
  operation `m`, which makes the call and never lets an exception out, and its
  halves `send_m` and `recv_m`.

The call pattern, by the rules of the records and of the dataset entries:

- Parameters: the caller's `Brantel::CDataSet&` first; then an out reference
  for a string, struct or container result; then the arguments in declaration
  order (string, binary, struct and containers by const reference, bool, i32,
  i64 and enumerations by value). bool, i32, i64 and enumeration results are
  returned by value.
- `send_m`: writeMessageBegin(m, call, 0); the "Request" map (one entry per
  argument under its name, the value built by the dataset mapping's value
  rule, a binary argument as its exact bytes) recorded with AddData before any
  argument is written; the `_pargs` record written (every argument in
  ascending wire id, no presence test); writeMessageEnd; the transport's
  writeEnd and flush.
- `recv_m`: readMessageBegin; an exception message is read (its text and
  type; an undeclared type becomes UNKNOWN) and thrown as
  TApplicationException after readMessageEnd and readEnd; a message of another
  type than reply, and then one of another name, is skipped (skip, readMessageEnd,
  readEnd) and reading goes on; the `_presult` record is read into the
  caller's out reference (or a local for a by-value result), readMessageEnd,
  readEnd; success wins over the exception, which is thrown as a copy; no
  result for a method that has one is TApplicationException 5
  "<m> failed: unknown result".
- The operation: send, receive (a by-value result is kept at once), then the
  "Response" value: {"returnData": value} for bool, i32, enumeration and
  string results, {"returnData": "None"} for void, the BuildDataSet map of a
  struct, a list or map built element by element for containers; nothing for
  i64 results and for the methods the side table names in "noResponse".
  Every failure is recorded in the dataset's optional data by one handler per
  service: TTransportException 1000 + type, TProtocolException 2000 + type,
  the service's exception (when the side table gives it a clause) its code,
  reason and "thrift_err_parameterMap", every other TException, std::exception,
  boost::exception and anything else -1 with a text. The recording itself is
  guarded: a failure while recording (memory) is dropped, so nothing ever
  leaves an operation. A by-value result is 0 after a failure unless recv had
  returned it; out references are never cleared by the operation (a struct
  is read in place, a container replaced only when field 0 arrives).
- The client writes nothing to the log: requests carry passwords and tokens.

Every local of the generated members starts with LOCAL_PREFIX, and so do the
dataset and result parameters, so that no argument name can collide with
them; argument names that start with it are refused.

The side table (JSON) says what the definition cannot:

  {"services": [{"name": "TalkService", "exception": "TalkException",
                 "exceptionClause": true, "recordPrefix": "TalkService",
                 "noResponse": []}]}

per service: the declared exception, whether the operations have a handler
of their own for it, the prefix of the record names, and the methods that
record no "Response" although their result type would give one. An entry may
add "exceptionCodeKey" (with a handler only): the optional-data key of the
exception's code when that code is not a talk-service code. The failure then
records "thrift_err_code" -1 (readers of that key take it as a talk-service
code), the reason and the parameter map as usual, and the code under that key. Everything
else (methods, their order, arguments, ids, results, throws) comes from the
definition. Every service of the definition needs an entry, and every entry
must name a service and methods of the definition.
"""

import json
import re
from dataclasses import dataclass, field
from typing import List, Optional, Set

from . import cpp, mapping_emitter, types_emitter
from .cpp import Writer

P = "::apache::thrift::protocol::"
LOCAL_PREFIX = "gen_"
DATASET = LOCAL_PREFIX + "dataset"
RESULT = LOCAL_PREFIX + "result"

_IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z_0-9]*$")
_BY_VALUE = ("bool", "i32", "i64")
_RETURN_DATA = ("bool", "i32", "string")
_REFUSED_BASE = ("byte", "i16", "double")


# --- side table ------------------------------------------------------------------

@dataclass
class ServiceSpec:
    name: str
    exception: str
    exception_clause: bool
    record_prefix: str
    no_response: Set[str] = field(default_factory=set)
    # None: the exception's code is recorded as "thrift_err_code".
    exception_code_key: Optional[str] = None


_SPEC_KEYS = {"name": str, "exception": str, "exceptionClause": bool, "recordPrefix": str, "noResponse": list}
_OPTIONAL_SPEC_KEYS = {"exceptionCodeKey": str}
# Keys that the failure recording writes in any case.
ERROR_KEYS = ("thrift_err_code", "thrift_err_msg", "thrift_err_parameterMap")


def parse_side_table(text, path="<side table>"):
    """The side table's entries by service name; ValueError for any fault of form."""
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        raise ValueError(f"{path}: not JSON: {e}") from None
    if not isinstance(data, dict) or set(data) != {"services"} or not isinstance(data["services"], list):
        raise ValueError(f'{path}: wants {{"services": [...]}} and nothing else')
    specs = {}
    for index, entry in enumerate(data["services"]):
        where = f"{path}: services[{index}]"
        if not isinstance(entry, dict):
            raise ValueError(f"{where}: not an object")
        missing = sorted(set(_SPEC_KEYS) - set(entry))
        extra = sorted(set(entry) - set(_SPEC_KEYS) - set(_OPTIONAL_SPEC_KEYS))
        if missing or extra:
            raise ValueError(f"{where}: missing keys {missing}, unknown keys {extra}")
        for key, kind in list(_SPEC_KEYS.items()) + list(_OPTIONAL_SPEC_KEYS.items()):
            if key in entry and not isinstance(entry[key], kind):
                raise ValueError(f"{where}: '{key}' wants a {kind.__name__}")
        code_key = entry.get("exceptionCodeKey")
        if code_key is not None:
            if not entry["exceptionClause"]:
                raise ValueError(f"{where}: 'exceptionCodeKey' without a clause for the exception")
            if not _IDENTIFIER.match(code_key) or code_key in ERROR_KEYS:
                raise ValueError(f"{where}: 'exceptionCodeKey' wants a key of its own, not '{code_key}'")
        for key in ("name", "exception", "recordPrefix"):
            if not _IDENTIFIER.match(entry[key]):
                raise ValueError(f"{where}: '{key}' is no identifier: '{entry[key]}'")
        if not all(isinstance(m, str) for m in entry["noResponse"]):
            raise ValueError(f"{where}: 'noResponse' wants method names")
        if len(set(entry["noResponse"])) != len(entry["noResponse"]):
            raise ValueError(f"{where}: 'noResponse' names a method twice")
        if entry["name"] in specs:
            raise ValueError(f"{where}: service '{entry['name']}' described twice")
        specs[entry["name"]] = ServiceSpec(entry["name"], entry["exception"], entry["exceptionClause"],
                                           entry["recordPrefix"], set(entry["noResponse"]), code_key)
    return specs


def load_side_table(path):
    with open(path, encoding="utf-8") as f:
        return parse_side_table(f.read(), path)


# --- checks ------------------------------------------------------------------------

def _check_type(t, where):
    if t.kind == "base" and t.name in _REFUSED_BASE:
        raise ValueError(f"{where}: type {t.name} has no form in the service clients")
    if t.kind == "struct" and t.ref.is_exception:
        raise ValueError(f"{where}: exception {t.name} as a value has no dataset form")
    if t.kind == "map" and not (t.key.kind == "base" and t.key.name == "string"):
        raise ValueError(f"{where}: map keys of type {t.key} (service maps have string keys)")
    for nested in (t.elem, t.key, t.value):
        if nested is not None:
            _check_type(nested, where)


def _check_exception_fields(doc, exc, where):
    wanted = (("code", lambda t: t.kind == "enum" or (t.kind == "base" and t.name == "i32")),
              ("reason", lambda t: t.kind == "base" and t.name == "string"),
              ("parameterMap", lambda t: t.kind == "map" and str(t) == "map<string,string>"))
    for name, fits in wanted:
        f = exc.field_named(name)
        if f is None or not fits(f.type):
            raise ValueError(f"{where}: a clause for {exc.name} needs its field '{name}' "
                             "(code i32 or enumeration, reason string, parameterMap map<string,string>)")


def check_services(doc, specs):
    """[(Service, ServiceSpec)] in definition order; ValueError for what the
    clients cannot be made from."""
    result = []
    declared = {s.name for s in doc.structs} | {e.name for e in doc.enums}
    generated = {}
    for svc in doc.services:
        spec = specs.get(svc.name)
        if spec is None:
            raise ValueError(f"service {svc.name}: the side table does not describe it")
        where = f"service {svc.name}"
        if svc.extends:
            raise ValueError(f"{where}: 'extends' is not supported")
        exc = doc.struct(spec.exception)
        if exc is None or not exc.is_exception:
            raise ValueError(f"{where}: the side table's exception '{spec.exception}' is no exception "
                             "of the definition")
        if spec.exception_clause:
            _check_exception_fields(doc, exc, where)
        names = {fn.name for fn in svc.functions}
        for m in sorted(spec.no_response - names):
            raise ValueError(f"{where}: the side table's noResponse names '{m}', which the service lacks")
        for cls in [f"{svc.name}If", f"{svc.name}Client"] + [
                f"{spec.record_prefix}_{fn.name}_{k}" for fn in svc.functions
                for k in ("args", "pargs", "result", "presult")]:
            if cls in declared or cls in generated:
                raise ValueError(f"{where}: the class name {cls} is taken by "
                                 f"{generated.get(cls, 'a declaration of the definition')}")
            generated[cls] = where
        for fn in svc.functions:
            fwhere = f"{svc.name}.{fn.name}"
            if fn.oneway:
                raise ValueError(f"{fwhere}: oneway methods are not supported")
            for a in fn.args:
                if a.name.startswith(LOCAL_PREFIX):
                    raise ValueError(f"{fwhere}: argument '{a.name}' starts with '{LOCAL_PREFIX}', "
                                     "the prefix of the generated names")
                _check_type(a.type, f"{fwhere}({a.name})")
            if fn.result is not None:
                if fn.result.kind == "base" and fn.result.name == "binary":
                    raise ValueError(f"{fwhere}: a binary result has no Response form")
                _check_type(fn.result, f"{fwhere} result")
            if len(fn.throws) > 1 or any(t.type.ref is not exc for t in fn.throws):
                raise ValueError(f"{fwhere}: throws anything but one {exc.name}, the service's exception")
            if fn.throws and fn.throws[0].id == 0:
                raise ValueError(f"{fwhere}: the exception cannot take field id 0, the result's")
        result.append((svc, spec))
    for name in sorted(set(specs) - {s.name for s in doc.services}):
        raise ValueError(f"the side table describes service '{name}', which the definition lacks")
    return result


# --- type forms ----------------------------------------------------------------------

def by_value(t):
    """Results of these types are returned by value; the rest through an out reference."""
    return t.kind == "enum" or (t.kind == "base" and t.name in _BY_VALUE)


def param(t, name):
    if by_value(t):
        return f"{cpp.cpp_type(t)} {name}"
    return f"const {cpp.cpp_type(t)}& {name}"


def response_kind(fn, spec):
    """"returnData", "none" (void), "value" (struct, container) or None (no Response)."""
    t = fn.result
    if fn.name in spec.no_response:
        return None
    if t is None:
        return "none"
    if t.kind == "base" and t.name == "i64":
        return None
    if t.kind == "enum" or (t.kind == "base" and t.name in _RETURN_DATA):
        return "returnData"
    return "value"


def exception_field(fn):
    return fn.throws[0] if fn.throws else None


def record(spec, fn, kind):
    return f"{spec.record_prefix}_{fn.name}_{kind}"


def operation_params(fn):
    """The operation's parameter list (declaration text)."""
    params = [f"Brantel::CDataSet& {DATASET}"]
    if fn.result is not None and not by_value(fn.result):
        params.append(f"{cpp.cpp_type(fn.result)}& {RESULT}")
    params += [param(a.type, a.name) for a in fn.args]
    return ", ".join(params)


def operation_return(fn):
    return cpp.cpp_type(fn.result) if fn.result is not None and by_value(fn.result) else "void"


def send_params(fn):
    return ", ".join([f"Brantel::CDataSet& {DATASET}"] + [param(a.type, a.name) for a in fn.args])


def recv_params(fn):
    if fn.result is not None and not by_value(fn.result):
        return f"{cpp.cpp_type(fn.result)}& {RESULT}"
    return ""


class Options:
    def __init__(self, basename, namespace=None, export_macro="QUORVANE_API",
                 export_header="QuorvaneExport.h", parts=1, source_name=None):
        self.basename = basename
        self.namespace = namespace
        self.export_macro = export_macro
        self.export_header = export_header
        self.parts = parts
        self.source_name = source_name or f"{basename}.thrift"

    def header(self):
        return f"{self.basename}_services.h"

    def failures_header(self):
        return f"{self.basename}_services_failures.h"

    def source(self, part):
        return f"{self.basename}_services.cc" if self.parts == 1 else f"{self.basename}_services_{part}.cc"

    def sources(self):
        return [self.source(k) for k in range(1, self.parts + 1)]


def split_methods(services, parts):
    """Consecutive runs of (service, spec, method) of about equal weight: four
    records and three members per method, and the code of each argument."""
    items = [(svc, spec, fn) for svc, spec in services for fn in svc.functions]
    return cpp.split_parts(items, parts, lambda item: len(item[2].args) + 4)


def failure_handler(svc):
    return f"Record{svc.name}Failure"


# --- header --------------------------------------------------------------------------

def _emit_isset(w, cls, names):
    if not names:
        return
    w(f"struct _{cls}__isset {{")
    for n in names:
        w(f"  bool {n} = false;")
    w("};")
    w()


def _emit_record_class(w, api, cls, comment, members, flags, owning, ops):
    """One record class: its presence flags' struct, the `comment` lines, the
    constructors and copying of a record that owns its values (else the
    destructor alone), the `members` (declarations), the flags, and the
    operations `ops` ("read", "write")."""
    _emit_isset(w, cls, flags)
    for line in comment:
        w(f"// {line}")
    w(f"class {api} {cls} {{")
    w(" public:")
    w.indent()
    if owning:
        w(f"{cls}();")
        w(f"{cls}(const {cls}& other);")
        w(f"{cls}& operator=(const {cls}& other);")
    w(f"virtual ~{cls}();")
    w()
    for member in members:
        w(f"{member};")
    if flags:
        w()
        w(f"_{cls}__isset __isset;")
    if members or flags:
        w()
    if "read" in ops:
        w(f"uint32_t read({P}TProtocol* iprot);")
    if "write" in ops:
        w(f"uint32_t write({P}TProtocol* oprot) const;")
    w.dedent()
    w("};")
    w()


def _emit_records_decl(w, api, spec, fn):
    exc = exception_field(fn)
    args = [a.name for a in fn.args]
    flags = (["success"] if fn.result is not None else []) + ([exc.name] if exc else [])
    exc_member = [f"{cpp.cpp_type(exc.type)} {exc.name}"] if exc else []
    _emit_record_class(w, api, record(spec, fn, "args"),
                       [f"The arguments of {fn.name} by value, with a presence flag each."],
                       [f"{cpp.cpp_type(a.type)} {a.name}" for a in fn.args], args, True, ("read", "write"))
    _emit_record_class(w, api, record(spec, fn, "pargs"),
                       [f"The caller's arguments of {fn.name}, pointed at; owns nothing."],
                       [f"const {cpp.cpp_type(a.type)}* {a.name} = nullptr" for a in fn.args], [], False,
                       ("write",))
    success = [] if fn.result is None else [f"{cpp.cpp_type(fn.result)} success"]
    _emit_record_class(w, api, record(spec, fn, "result"),
                       [f"The result of {fn.name} by value: field 0 \"success\", the exception field."],
                       success + exc_member, flags, True, ("read", "write"))
    success = [] if fn.result is None else [f"{cpp.cpp_type(fn.result)}* success = nullptr"]
    _emit_record_class(w, api, record(spec, fn, "presult"),
                       [f"The reply of {fn.name}: the result read through `success` into the caller's",
                        "destination; the exception owned."],
                       success + exc_member, flags, False, ("read",))


def _emit_service_decl(w, api, svc, spec):
    w(f"// The {svc.name} operations, one per method in definition order.")
    w(f"class {api} {svc.name}If {{")
    w(" public:")
    w.indent()
    w(f"virtual ~{svc.name}If();")
    for fn in svc.functions:
        w(f"virtual {operation_return(fn)} {fn.name}({operation_params(fn)}) = 0;")
    w.dedent()
    w("};")
    w()
    w(f"// The {svc.name} client: one call per operation over the protocol given at")
    w("// construction (used as input and output). Each operation records its")
    w("// arguments under \"Request\", its result under \"Response\", or the failure")
    w("// under \"thrift_err_code\", \"thrift_err_msg\" and (service exception)")
    w("// \"thrift_err_parameterMap\" in the caller's dataset, and returns normally:")
    w("// no exception leaves it. send_<m> and recv_<m> throw. One thread at a time;")
    w("// the caller keeps the dataset and the out reference alive for the call.")
    w(f"class {api} {svc.name}Client : virtual public {svc.name}If {{")
    w(" public:")
    w.indent()
    w(f"explicit {svc.name}Client(std::shared_ptr<{P}TProtocol> prot);")
    w("// Releases the output protocol, then the input protocol.")
    w(f"~{svc.name}Client() override;")
    w(f"{svc.name}Client(const {svc.name}Client&) = delete;")
    w(f"{svc.name}Client& operator=(const {svc.name}Client&) = delete;")
    for fn in svc.functions:
        w()
        w(f"{operation_return(fn)} {fn.name}({operation_params(fn)}) override;")
        w(f"void send_{fn.name}({send_params(fn)});")
        w(f"{operation_return(fn)} recv_{fn.name}({recv_params(fn)});")
    w.dedent()
    w()
    w(" protected:")
    w(f"  std::shared_ptr<{P}TProtocol> piprot_;")
    w(f"  std::shared_ptr<{P}TProtocol> poprot_;")
    w(f"  {P}TProtocol* iprot_;")
    w(f"  {P}TProtocol* oprot_;")
    w("};")
    w()


def _banner(w, opts, what):
    w(f"// Generated by tools/thriftgen from {opts.source_name}: do not edit, the build")
    w(f"// regenerates it. {what}")


def emit_header(doc, services, opts):
    api = opts.export_macro
    ns = cpp.cpp_namespace(doc, opts.namespace)
    w = Writer()
    _banner(w, opts, "Service clients, their interfaces and records.")
    w("#pragma once")
    w()
    for inc in ("cstdint", "map", "memory", "set", "string", "vector"):
        w(f"#include <{inc}>")
    w()
    w("#include <Brantel/DataSet.h>")
    w("#include <thrift/protocol/TProtocol.h>")
    w()
    w(f'#include "{opts.export_header}"')
    w(f'#include "{opts.basename}_types.h"')
    w()
    for part in ns:
        w(f"namespace {part} {{")
    w()
    for svc, spec in services:
        for fn in svc.functions:
            _emit_records_decl(w, api, spec, fn)
        _emit_service_decl(w, api, svc, spec)
    for part in reversed(ns):
        w(f"}}  // namespace {part}")
    return w.text()


def emit_failures_header(doc, services, opts):
    ns = cpp.cpp_namespace(doc, opts.namespace) + ["services"]
    w = Writer()
    _banner(w, opts, "The failure handlers of the service")
    w("// operations, private to the library that holds the clients.")
    w("#pragma once")
    w()
    w("#include <Brantel/DataSet.h>")
    if services:
        w("#include <thrift/TApplicationException.h>")
        w("#include <thrift/protocol/TProtocol.h>")
    w()
    for part in ns:
        w(f"namespace {part} {{")
    w()
    if services:
        w("// The exception message of a reply: its text (field 1) and type (field 2),")
        w("// other fields skipped. A type that the exception does not declare becomes")
        w("// UNKNOWN, and an empty text then says what the library says for such a")
        w("// type: its enumeration cannot hold an undeclared number, so its own read")
        w("// would leave a value that no code may look at.")
        w(f"::apache::thrift::TApplicationException ReadApplicationException({P}TProtocol* iprot);")
        w()
    for svc, spec in services:
        if not spec.exception_clause:
            clause = f"{spec.exception} as any other TException"
        elif spec.exception_code_key:
            clause = (f"{spec.exception} with its reason and parameter map, its code under "
                      f"\"{spec.exception_code_key}\"")
        else:
            clause = f"{spec.exception} with its code, reason and parameter map"
        w(f"// Records the exception being handled by a {svc.name} operation in the")
        w(f"// dataset's optional data ({clause}).")
        w("// Only called from a catch block; records nothing when recording itself fails.")
        w(f"void {failure_handler(svc)}(Brantel::CDataSet& dataset) noexcept;")
        w()
    for part in reversed(ns):
        w(f"}}  // namespace {part}")
    return w.text()


# --- records -----------------------------------------------------------------------------

def _emit_write_all(w, cls, fields):
    """Every field in ascending id, without presence test; fields: [(id, name, type, expr)]."""
    w(f"uint32_t {cls}::write({P}TProtocol* oprot) const {{")
    w.indent()
    w(f"{P}TOutputRecursionTracker tracker(*oprot);")
    w("uint32_t xfer = 0;")
    w(f'xfer += oprot->writeStructBegin("{cls}");')
    for fid, name, t, expr in sorted(fields, key=lambda f: f[0]):
        w(f'xfer += oprot->writeFieldBegin("{name}", {P}{cpp.wire_type(t)}, {fid});')
        types_emitter.emit_write_value(w, t, expr)
        w("xfer += oprot->writeFieldEnd();")
    w("xfer += oprot->writeFieldStop();")
    w("xfer += oprot->writeStructEnd();")
    w("return xfer;")
    w.dedent()
    w("}")
    w()


def _emit_records_def(w, spec, fn):
    exc = exception_field(fn)
    # _args
    cls = record(spec, fn, "args")
    inits = [f"{a.name}({cpp.zero_value(a.type)})" for a in fn.args if cpp.zero_value(a.type)]
    if inits:
        w(f"{cls}::{cls}()")
        w("    : " + ",\n      ".join(inits) + " {}")
    else:
        w(f"{cls}::{cls}() {{}}")
    w(f"{cls}::{cls}(const {cls}& other) = default;")
    w(f"{cls}& {cls}::operator=(const {cls}& other) = default;")
    w(f"{cls}::~{cls}() {{}}")
    w()
    types_emitter.emit_read_function(w, cls, [(a.id, a.type, f"this->{a.name}", a.name) for a in fn.args])
    _emit_write_all(w, cls, [(a.id, a.name, a.type, f"this->{a.name}") for a in fn.args])
    # _pargs
    cls = record(spec, fn, "pargs")
    w(f"{cls}::~{cls}() {{}}")
    w()
    _emit_write_all(w, cls, [(a.id, a.name, a.type, f"(*(this->{a.name}))") for a in fn.args])
    # _result
    cls = record(spec, fn, "result")
    inits = []
    if fn.result is not None and cpp.zero_value(fn.result):
        inits.append(f"success({cpp.zero_value(fn.result)})")
    if inits:
        w(f"{cls}::{cls}() : {inits[0]} {{}}")
    else:
        w(f"{cls}::{cls}() {{}}")
    w(f"{cls}::{cls}(const {cls}& other) = default;")
    w(f"{cls}& {cls}::operator=(const {cls}& other) = default;")
    w(f"{cls}::~{cls}() {{}}")
    w()
    fields = []
    if fn.result is not None:
        fields.append((0, fn.result, "this->success", "success"))
    if exc:
        fields.append((exc.id, exc.type, f"this->{exc.name}", exc.name))
    types_emitter.emit_read_function(w, cls, fields)
    # At most one field: the success value, else the exception.
    w(f"uint32_t {cls}::write({P}TProtocol* oprot) const {{")
    w.indent()
    w(f"{P}TOutputRecursionTracker tracker(*oprot);")
    w("uint32_t xfer = 0;")
    w(f'xfer += oprot->writeStructBegin("{cls}");')
    branch = "if"
    if fn.result is not None:
        w("if (this->__isset.success) {")
        w.indent()
        w(f'xfer += oprot->writeFieldBegin("success", {P}{cpp.wire_type(fn.result)}, 0);')
        types_emitter.emit_write_value(w, fn.result, "this->success")
        w("xfer += oprot->writeFieldEnd();")
        w.dedent()
        branch = "} else if"
    if exc:
        w(f"{branch} (this->__isset.{exc.name}) {{")
        w.indent()
        w(f'xfer += oprot->writeFieldBegin("{exc.name}", {P}T_STRUCT, {exc.id});')
        w(f"xfer += this->{exc.name}.write(oprot);")
        w("xfer += oprot->writeFieldEnd();")
        w.dedent()
        branch = "}"
    if branch != "if":
        w("}")
    w("xfer += oprot->writeFieldStop();")
    w("xfer += oprot->writeStructEnd();")
    w("return xfer;")
    w.dedent()
    w("}")
    w()
    # _presult
    cls = record(spec, fn, "presult")
    w(f"{cls}::~{cls}() {{}}")
    w()
    fields = []
    if fn.result is not None:
        fields.append((0, fn.result, "(*(this->success))", "success"))
    if exc:
        fields.append((exc.id, exc.type, f"this->{exc.name}", exc.name))
    types_emitter.emit_read_function(w, cls, fields)


# --- client -----------------------------------------------------------------------------

def _emit_built(w, t, expr, helpers, statement):
    """The statement that uses the dataset value of `expr`, in a block of its
    own when building the value takes statements (their names repeat)."""
    inner = Writer()
    inner.depth = w.depth + 1
    value = mapping_emitter.build_value(inner, t, expr, 0, LOCAL_PREFIX, helpers)
    if not inner.lines:
        w(statement(value))
        return
    w("{")
    w.lines.extend(inner.lines)
    w.indent()
    w(statement(value))
    w.dedent()
    w("}")


def _emit_send(w, svc, spec, fn, helpers):
    L = LOCAL_PREFIX
    w(f"void {svc.name}Client::send_{fn.name}({send_params(fn)}) {{")
    w.indent()
    w(f'this->oprot_->writeMessageBegin("{fn.name}", {P}T_CALL, 0);')
    w(f"{record(spec, fn, 'pargs')} {L}args;")
    for a in fn.args:
        w(f"{L}args.{a.name} = &{a.name};")
    # The Request is in the dataset before any argument is written.
    w("{")
    w.indent()
    w(f"Brantel::CVariantMap {L}request;")
    if fn.args:
        w(f"{L}request.reserve({len(fn.args)});")
    for a in fn.args:
        _emit_built(w, a.type, a.name, helpers, lambda value: f'{L}request.SetAt("{a.name}", Brantel::CVariant({value}));')
    w(f'{DATASET}.AddData("Request", Brantel::CVariant(std::move({L}request)));')
    w.dedent()
    w("}")
    w(f"{L}args.write(this->oprot_);")
    w("this->oprot_->writeMessageEnd();")
    w("this->oprot_->getTransport()->writeEnd();")
    w("this->oprot_->getTransport()->flush();")
    w.dedent()
    w("}")
    w()


def _emit_recv(w, svc, spec, fn):
    L = LOCAL_PREFIX
    exc = exception_field(fn)
    ret = operation_return(fn)
    w(f"{ret} {svc.name}Client::recv_{fn.name}({recv_params(fn)}) {{")
    w.indent()
    w(f"std::string {L}name;")
    w(f"{P}TMessageType {L}type = {P}T_REPLY;")
    w(f"int32_t {L}seqid = 0;")
    w(f"this->iprot_->readMessageBegin({L}name, {L}type, {L}seqid);")
    w(f"if ({L}type == {P}T_EXCEPTION) {{")
    w.indent()
    w(f"const ::apache::thrift::TApplicationException {L}exception = "
      "services::ReadApplicationException(this->iprot_);")
    w("this->iprot_->readMessageEnd();")
    w("this->iprot_->getTransport()->readEnd();")
    w(f"throw {L}exception;")
    w.dedent()
    w("}")
    # Neither a wrong type nor a wrong name stops the reading: each message is
    # passed over, and the result is read from what follows.
    for test in (f"{L}type != {P}T_REPLY", f'{L}name != "{fn.name}"'):
        w(f"if ({test}) {{")
        w(f"  this->iprot_->skip({P}T_STRUCT);")
        w("  this->iprot_->readMessageEnd();")
        w("  this->iprot_->getTransport()->readEnd();")
        w("}")
    if fn.result is not None and by_value(fn.result):
        z = cpp.zero_value(fn.result)
        w(f"{cpp.cpp_type(fn.result)} {L}value = {z};")
    w(f"{record(spec, fn, 'presult')} {L}reply;")
    if fn.result is not None:
        target = f"{L}value" if by_value(fn.result) else RESULT
        w(f"{L}reply.success = &{target};")
    w(f"{L}reply.read(this->iprot_);")
    w("this->iprot_->readMessageEnd();")
    w("this->iprot_->getTransport()->readEnd();")
    if fn.result is not None:
        w(f"if ({L}reply.__isset.success) {{")
        w(f"  return{' ' + L + 'value' if by_value(fn.result) else ''};")
        w("}")
    if exc:
        w(f"if ({L}reply.__isset.{exc.name}) {{")
        w(f"  throw {L}reply.{exc.name};")
        w("}")
    if fn.result is not None:
        w("throw ::apache::thrift::TApplicationException(::apache::thrift::TApplicationException::MISSING_RESULT,")
        w(f'                                             "{fn.name} failed: unknown result");')
    w.dedent()
    w("}")
    w()


def _emit_operation(w, svc, spec, fn, helpers):
    L = LOCAL_PREFIX
    ret = operation_return(fn)
    w(f"{ret} {svc.name}Client::{fn.name}({operation_params(fn)}) {{")
    w.indent()
    returns_value = fn.result is not None and by_value(fn.result)
    if returns_value:
        w(f"{cpp.cpp_type(fn.result)} {L}value = {cpp.zero_value(fn.result)};")
    w("try {")
    w.indent()
    w(f"this->send_{fn.name}({', '.join([DATASET] + [a.name for a in fn.args])});")
    if returns_value:
        w(f"{L}value = this->recv_{fn.name}();")
    elif fn.result is not None:
        w(f"this->recv_{fn.name}({RESULT});")
    else:
        w(f"this->recv_{fn.name}();")
    kind = response_kind(fn, spec)
    if kind == "none":
        w(f"Brantel::CVariantMap {L}response;")
        w(f'{L}response.SetAt("returnData", Brantel::CVariant("None"));')
        w(f'{DATASET}.AddData("Response", Brantel::CVariant(std::move({L}response)));')
    elif kind == "returnData":
        source = f"{L}value" if returns_value else RESULT
        value = mapping_emitter.build_value(w, fn.result, source, 0, L, helpers)
        w(f"Brantel::CVariantMap {L}response;")
        w(f'{L}response.SetAt("returnData", Brantel::CVariant({value}));')
        w(f'{DATASET}.AddData("Response", Brantel::CVariant(std::move({L}response)));')
    elif kind == "value":
        value = mapping_emitter.build_value(w, fn.result, RESULT, 0, L, helpers)
        w(f'{DATASET}.AddData("Response", Brantel::CVariant({value}));')
    w.dedent()
    w("} catch (...) {")
    w(f"  services::{failure_handler(svc)}({DATASET});")
    w("}")
    if returns_value:
        w(f"return {L}value;")
    w.dedent()
    w("}")
    w()


# --- sources --------------------------------------------------------------------------------

_RECORDING = """\
namespace {

// The recording of a failure must not fail in turn: an allocation that fails
// while the keys are stored leaves them out, as nothing may leave an operation.
void RecordFailure(Brantel::CDataSet& dataset, int32_t code, const char* message) noexcept {
  try {
    dataset.AddOptionalData("thrift_err_code", Brantel::CVariant(code));
    dataset.AddOptionalData("thrift_err_msg", Brantel::CVariant(message));
  } catch (...) {
  }
}

// A service exception: its code under "thrift_err_code", or, when the code
// is of another kind than the talk service's (`codeKey` given), -1 there and
// the code under `codeKey`; its reason and its parameter map in any case.
void RecordServiceFailure(Brantel::CDataSet& dataset, int32_t code, const std::string& reason,
                          const std::map<std::string, std::string>& parameterMap,
                          const char* codeKey = nullptr) noexcept {
  try {
    dataset.AddOptionalData("thrift_err_code", Brantel::CVariant(codeKey == nullptr ? code : -1));
    dataset.AddOptionalData("thrift_err_msg", Brantel::CVariant(reason));
    dataset.AddOptionalData("thrift_err_parameterMap", Brantel::CVariant(Brantel::CVariantMap(parameterMap)));
    if (codeKey != nullptr) dataset.AddOptionalData(codeKey, Brantel::CVariant(code));
  } catch (...) {
  }
}

}  // namespace
"""


_READ_APPLICATION_EXCEPTION = """\
::apache::thrift::TApplicationException ReadApplicationException(::apache::thrift::protocol::TProtocol* iprot) {
  using ::apache::thrift::TApplicationException;
  std::string fieldName;
  ::apache::thrift::protocol::TType fieldType;
  int16_t fieldId = 0;
  std::string message;
  int32_t type = TApplicationException::UNKNOWN;
  iprot->readStructBegin(fieldName);
  while (true) {
    iprot->readFieldBegin(fieldName, fieldType, fieldId);
    if (fieldType == ::apache::thrift::protocol::T_STOP) break;
    if (fieldId == 1 && fieldType == ::apache::thrift::protocol::T_STRING) {
      iprot->readString(message);
    } else if (fieldId == 2 && fieldType == ::apache::thrift::protocol::T_I32) {
      iprot->readI32(type);
    } else {
      iprot->skip(fieldType);
    }
    iprot->readFieldEnd();
  }
  iprot->readStructEnd();
  if (type < TApplicationException::UNKNOWN || type > TApplicationException::UNSUPPORTED_CLIENT_TYPE) {
    return TApplicationException(TApplicationException::UNKNOWN,
                                 message.empty() ? "TApplicationException: (Invalid exception type)" : message);
  }
  return TApplicationException(static_cast<TApplicationException::TApplicationExceptionType>(type), message);
}
"""


def _emit_failure_handler(w, svc, spec):
    w(f"void {failure_handler(svc)}(Brantel::CDataSet& dataset) noexcept {{")
    w.indent()
    w("try {")
    w("  throw;")
    w("} catch (const ::apache::thrift::transport::TTransportException& failure) {")
    w("  RecordFailure(dataset, 1000 + static_cast<int32_t>(failure.getType()), failure.what());")
    w("} catch (const ::apache::thrift::protocol::TProtocolException& failure) {")
    w("  RecordFailure(dataset, 2000 + static_cast<int32_t>(failure.getType()), failure.what());")
    if spec.exception_clause:
        w(f"}} catch (const {spec.exception}& failure) {{")
        key = f', "{spec.exception_code_key}"' if spec.exception_code_key else ""
        w(f"  RecordServiceFailure(dataset, static_cast<int32_t>(failure.code), failure.reason, "
          f"failure.parameterMap{key});")
    w("} catch (const ::apache::thrift::TException& failure) {")
    w("  RecordFailure(dataset, -1, failure.what());")
    w("} catch (const std::exception& failure) {")
    w("  RecordFailure(dataset, -1, failure.what());")
    w("} catch (const boost::exception&) {")
    w('  RecordFailure(dataset, -1, "boost::exception");')
    w("} catch (...) {")
    w('  RecordFailure(dataset, -1, "unknown exception");')
    w("}")
    w.dedent()
    w("}")
    w()


def emit_sources(doc, services, opts):
    """[(file name, text)]: the methods spread over the parts; the first part
    also holds the interfaces' and clients' construction and the failure
    handlers."""
    ns = cpp.cpp_namespace(doc, opts.namespace)
    result = []
    for index, chunk in enumerate(split_methods(services, opts.parts)):
        first = index == 0
        w = Writer()
        _banner(w, opts, f"Service clients, part {index + 1} of {opts.parts}.")
        w(f'#include "{opts.header()}"')
        w()
        w("#include <algorithm>")
        w("#include <exception>")
        w("#include <new>")
        w("#include <utility>")
        w()
        if first:
            w("#include <boost/exception/exception.hpp>")
        w("#include <thrift/TApplicationException.h>")
        w("#include <thrift/protocol/TProtocolException.h>")
        w("#include <thrift/transport/TTransportException.h>")
        w()
        w(f'#include "{opts.failures_header()}"')
        w(f'#include "{opts.basename}_mapping.h"')
        w(f'#include "{opts.basename}_mapping_values.h"')
        w()
        for part in ns:
            w(f"namespace {part} {{")
        w()
        if first and services:
            w("namespace services {")
            w()
            w(_RECORDING)
            w(_READ_APPLICATION_EXCEPTION)
            for svc, spec in services:
                _emit_failure_handler(w, svc, spec)
            w("}  // namespace services")
            w()
            for svc, spec in services:
                w(f"{svc.name}If::~{svc.name}If() {{}}")
                w()
                w(f"{svc.name}Client::{svc.name}Client(std::shared_ptr<{P}TProtocol> prot)")
                w("    : piprot_(prot), poprot_(prot), iprot_(prot.get()), oprot_(prot.get()) {}")
                w()
                w(f"{svc.name}Client::~{svc.name}Client() {{")
                w("  poprot_.reset();")
                w("  piprot_.reset();")
                w("}")
                w()
        if chunk:
            w(types_emitter.RESERVE_FOR_READ)
        # Qualified: an argument could be named like the helpers' namespace.
        helpers = "::" + "::".join(ns + [mapping_emitter.HELPERS_NAMESPACE])
        for svc, spec, fn in chunk:
            _emit_records_def(w, spec, fn)
            _emit_operation(w, svc, spec, fn, helpers)
            _emit_send(w, svc, spec, fn, helpers)
            _emit_recv(w, svc, spec, fn)
        for part in reversed(ns):
            w(f"}}  // namespace {part}")
        result.append((opts.source(index + 1), w.text()))
    return result
