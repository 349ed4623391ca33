#!/usr/bin/env python3
"""The project's code generator: reads one interface definition and writes C++.

  thriftgen.py types DEFINITION --out-dir DIR [--key-constants Struct:field,field ...]
          [--parts N]
      DIR/<name>_types.h and DIR/<name>_types.cc (N = 1) or DIR/<name>_types_1.cc
      ... _N.cc: the protocol types.
  thriftgen.py conformance DEFINITION --out-dir DIR --peer-namespace NS
          [--peer-rename old=new ...] --include HEADER ...
      DIR/<name>_conformance.h and .cc: test data for a peer implementation.
  thriftgen.py peer-definition DEFINITION --out FILE --peer-namespace NS
          [--peer-rename old=new ...]
      FILE: the definition's text for a peer compiler, its C++ namespace and
      the renamed field and argument names replaced (text only: the peer
      compiler parses the definition on its own).
  thriftgen.py peer-ordering DEFINITION --out FILE --peer-namespace NS
          [--peer-rename old=new ...] --include HEADER
      FILE: the peer's operator< of the structures that sets hold.
  thriftgen.py mapping DEFINITION --out-dir DIR [--parts N]
      DIR/<name>_mapping.h, DIR/<name>_mapping_values.h and the sources
      DIR/<name>_mapping.cc (N = 1) or DIR/<name>_mapping_1.cc ... _N.cc: the
      dataset mapping (BuildDataSet, FromDataSet) of every structure.

  thriftgen.py services DEFINITION --out-dir DIR [--side-table FILE] [--parts N]
      DIR/<name>_services.h (interfaces, records, clients of every service),
      DIR/<name>_services_failures.h (private: the failure handlers) and the
      sources DIR/<name>_services.cc (N = 1) or DIR/<name>_services_1.cc ...
      _N.cc. The side table (JSON) gives per service what the definition
      cannot say; it is required when the definition declares a service:
        {"services": [{"name": "TalkService", "exception": "TalkException",
                       "exceptionClause": true, "recordPrefix": "TalkService",
                       "noResponse": []}]}
      name: a service of the definition (each needs an entry, and an entry
      for a service or method the definition lacks is refused); exception:
      its declared exception; exceptionClause: whether the operations record
      that exception's code, reason and parameter map (false: it is recorded
      as any other TException, -1 and its what()); recordPrefix: the records
      are <recordPrefix>_<method>_args, _pargs, _result and _presult;
      noResponse: methods that record no "Response" although their result type
      would give one (i64 results never record one); exceptionCodeKey
      (optional, with a clause only): the key of the exception's code when it
      is no talk-service code ("thrift_err_code" is then -1). Method order, arguments,
      wire ids, results, throws and void come from the definition alone.
  thriftgen.py service-conformance DEFINITION --out-dir DIR [--side-table FILE]
          --peer-namespace NS [--peer-rename old=new ...] --include HEADER ...
          --handler-include STOCK_SERVICE_HEADER ... [--parts N]
      DIR/<name>_service_handlers.h and .cc: per service the test gateway's
      handler of the stock compiler's interface, passing each call to a
      testing_peers::IGatewayCallSink; DIR/<name>_method_cases.h and the
      sources DIR/<name>_method_cases.cc (N = 1) or _1.cc ... _N.cc: per
      service the table of method cases that tests run through our clients.
      The handlers include only the stock compiler's service headers
      (--handler-include), so that a program can serve them without the
      tests; the method cases also include every HEADER: our services and
      dataset mapping, the conformance data (Fill, ExpectSame); their
      sources also include "dataset_text.h".
  thriftgen.py fuzz-conformance DEFINITION --out-dir DIR [--side-table FILE]
          --peer-namespace NS [--peer-rename old=new ...] --include HEADER ...
          [--support HEADER] [--parts N]
      DIR/<name>_fuzz_conformance.h and the sources
      DIR/<name>_fuzz_conformance.cc (N = 1) or _1.cc ... _N.cc: the
      dispatch of the protocol conformance fuzz targets, per structure and
      per service method the same bytes read by our code and the peer's and
      the outcomes compared. The sources include every HEADER (our types and
      services, the peer's types and service headers), then the hand-written
      support header (default "ProtocolConformanceFuzz.h").
  thriftgen.py list-services DEFINITION
      The definition's service names on standard output, one a line.

Files are rewritten only when their content changes, so that the build does
not recompile what did not change.
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from codegen import conformance_emitter, fuzz_emitter, idl, mapping_emitter, services_emitter, types_emitter  # noqa: E402


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def basename(path):
    return os.path.splitext(os.path.basename(path))[0]


def parse_key_constants(values):
    result = []
    for value in values or []:
        struct_name, _, names = value.partition(":")
        if not struct_name or not names:
            raise ValueError(f"--key-constants wants Struct:field,field, not '{value}'")
        result.append((struct_name, [n for n in names.split(",") if n]))
    return result


def parse_renames(values):
    renames = {}
    for value in values or []:
        old, _, new = value.partition("=")
        if not old or not new:
            raise ValueError(f"--peer-rename wants old=new, not '{value}'")
        renames[old] = new
    return renames


def peer_definition(text, namespace, renames):
    text, count = re.subn(r"^(\s*namespace\s+cpp\s+)\S+", lambda m: m.group(1) + namespace, text, flags=re.M)
    if count != 1:
        raise ValueError("the definition needs exactly one 'namespace cpp' line")
    for old, new in renames.items():
        # Only names in field or argument position: after a type, before a separator.
        text = re.sub(r"(?<=[\s>])" + re.escape(old) + r"(?=\s*(?:[,;)]|$))", new, text, flags=re.M)
    return text


def checked_services(doc, side_table):
    """The definition's services with their side-table entries, checked."""
    if side_table is None:
        if doc.services:
            raise ValueError(f"{doc.path} declares services: --side-table is required")
        return []
    return services_emitter.check_services(doc, services_emitter.load_side_table(side_table))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("types", "conformance", "peer-definition", "peer-ordering", "mapping",
                                            "services", "service-conformance", "fuzz-conformance", "list-services"))
    parser.add_argument("definition")
    parser.add_argument("--out-dir")
    parser.add_argument("--out")
    parser.add_argument("--namespace", help="C++ namespace of our code (default: the definition's)")
    parser.add_argument("--key-constants", action="append")
    parser.add_argument("--peer-namespace")
    parser.add_argument("--peer-rename", action="append")
    parser.add_argument("--include", action="append")
    parser.add_argument("--handler-include", action="append",
                        help="service-conformance: a stock service header the handlers implement")
    parser.add_argument("--parts", type=int, default=1,
                        help="number of source files (types, mapping, services, service-conformance, "
                             "fuzz-conformance)")
    parser.add_argument("--side-table",
                        help="the services' side table (services, service-conformance, fuzz-conformance)")
    parser.add_argument("--support", default="ProtocolConformanceFuzz.h",
                        help="fuzz-conformance: the hand-written support header")
    args = parser.parse_args(argv)

    try:
        if args.command == "peer-definition":
            with open(args.definition, encoding="utf-8") as f:
                text = f.read()
            write_if_changed(args.out, peer_definition(text, args.peer_namespace.replace("::", "."),
                                                        parse_renames(args.peer_rename)))
            return 0
        if args.parts < 1:
            raise ValueError("--parts wants a positive number")
        doc = idl.parse_file(args.definition)
        name = basename(args.definition)
        if args.command == "types":
            keys = parse_key_constants(args.key_constants)
            types_emitter.check_key_constants(doc, keys)
            opts = types_emitter.Options(name, namespace=args.namespace, key_constants=keys,
                                         source_name=os.path.basename(args.definition), parts=args.parts)
            write_if_changed(os.path.join(args.out_dir, f"{name}_types.h"), types_emitter.emit_header(doc, opts))
            for file_name, text in types_emitter.emit_sources(doc, opts):
                write_if_changed(os.path.join(args.out_dir, file_name), text)
            return 0
        if args.command == "list-services":
            for svc in doc.services:
                print(svc.name)
            return 0
        if args.command in ("services", "service-conformance", "fuzz-conformance"):
            services = checked_services(doc, args.side_table)
        if args.command == "services":
            opts = services_emitter.Options(name, namespace=args.namespace, parts=args.parts,
                                            source_name=os.path.basename(args.definition))
            write_if_changed(os.path.join(args.out_dir, opts.header()),
                             services_emitter.emit_header(doc, services, opts))
            write_if_changed(os.path.join(args.out_dir, opts.failures_header()),
                             services_emitter.emit_failures_header(doc, services, opts))
            for file_name, text in services_emitter.emit_sources(doc, services, opts):
                write_if_changed(os.path.join(args.out_dir, file_name), text)
            return 0
        if args.command == "mapping":
            mapping_emitter.check_mappable(doc)
            opts = mapping_emitter.Options(name, namespace=args.namespace, parts=args.parts,
                                           source_name=os.path.basename(args.definition))
            write_if_changed(os.path.join(args.out_dir, opts.header()), mapping_emitter.emit_header(doc, opts))
            write_if_changed(os.path.join(args.out_dir, opts.values_header()),
                             mapping_emitter.emit_values_header(doc, opts))
            for file_name, text in mapping_emitter.emit_sources(doc, opts):
                write_if_changed(os.path.join(args.out_dir, file_name), text)
            return 0
        ours_ns = args.namespace or doc.namespaces.get("cpp", "").replace(".", "::")
        ours = conformance_emitter.Side(ours_ns)
        peer = conformance_emitter.Side(args.peer_namespace.replace(".", "::"), parse_renames(args.peer_rename))
        if args.command == "conformance":
            header = f"{name}_conformance.h"
            write_if_changed(os.path.join(args.out_dir, header),
                             conformance_emitter.emit_header(doc, ours, peer, args.include or []))
            write_if_changed(os.path.join(args.out_dir, f"{name}_conformance.cc"),
                             conformance_emitter.emit_source(doc, ours, peer, header))
            return 0
        if args.command == "service-conformance":
            opts = conformance_emitter.ServiceOptions(name, args.parts, args.include or [],
                                                      args.handler_include or [])
            for file_name, text in conformance_emitter.emit_service_conformance(doc, services, ours, peer, opts):
                write_if_changed(os.path.join(args.out_dir, file_name), text)
            return 0
        if args.command == "fuzz-conformance":
            opts = fuzz_emitter.Options(name, args.parts, args.include or [], args.support)
            write_if_changed(os.path.join(args.out_dir, opts.header()),
                             fuzz_emitter.emit_header(doc, services, ours, peer, opts))
            for file_name, text in fuzz_emitter.emit_sources(doc, services, ours, peer, opts):
                write_if_changed(os.path.join(args.out_dir, file_name), text)
            return 0
        write_if_changed(args.out, conformance_emitter.emit_peer_ordering(doc, peer, args.include[0]))
        return 0
    except (idl.IdlError, ValueError, OSError) as e:
        print(f"thriftgen: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
