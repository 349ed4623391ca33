"""Tests of the generator: the parser on small definitions, and every emitter
on the fixture definition against the expected files (blank lines ignored).

After an intended change of the output, refresh the expected files with
  THRIFTGEN_UPDATE_EXPECTED=1 python3 -m unittest discover -s tools/thriftgen/tests
and review their diff.
"""

import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import thriftgen as cli  # noqa: E402

from codegen import idl  # noqa: E402

FIXTURE = os.path.join(HERE, "fixture.thrift")
EXPECTED = os.path.join(HERE, "expected")
SIDE_TABLE = os.path.join(HERE, "fixture_services.json")
GATEWAY = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "src", "module", "Quorvane",
                       "src", "protocol")
PEER = ["--peer-namespace", "peer::v1", "--peer-rename", "from=from_", "--peer-rename", "iprot_=in_",
        "--peer-rename", "oprot_=out_"]


def normalized(text):
    return [line.rstrip() for line in text.splitlines() if line.strip()]


class ParserTest(unittest.TestCase):
    def test_fixture_model(self):
        doc = idl.parse_file(FIXTURE)
        self.assertEqual(doc.namespaces, {"cpp": "fixture.v1"})
        color = doc.enum("Color")
        self.assertEqual([(v.name, v.value) for v in color.values],
                         [("ALL", 2147483647), ("RED", 1), ("GREEN", 2), ("BLUE", 4)])
        self.assertEqual([(v.name, v.value) for v in doc.enum("Sign").values], [("MINUS", -1), ("ZERO", 0)])

        sample = doc.struct("Sample")
        self.assertEqual(sample.fields[0].name, "from")
        kinds = {f.name: (f.type.kind, str(f.type)) for f in sample.fields}
        self.assertEqual(kinds["revision"], ("base", "i64"))  # typedef resolved
        self.assertEqual(kinds["color"], ("enum", "Color"))
        self.assertEqual(kinds["where"], ("struct", "Point"))
        self.assertEqual(kinds["signs"], ("map", "map<Sign,string>"))
        self.assertEqual(kinds["groups"], ("map", "map<string,list<string>>"))
        self.assertEqual(sample.field_named("signs").type.key.kind, "enum")
        self.assertEqual([f.id for f in sample.fields_by_id()][-1], 91)
        self.assertTrue(doc.struct("Failure").is_exception)
        self.assertTrue(all(f.requiredness == "optional" for s in doc.structs for f in s.fields))

        probe = doc.services[0]
        get = probe.functions[0]
        self.assertEqual([(a.id, a.name) for a in get.args], [(2, "key"), (1, "depth")])
        self.assertEqual(get.result.ref.name, "Sample")
        self.assertEqual([t.type.ref.name for t in get.throws], ["Failure"])
        self.assertIsNone(probe.functions[1].result)
        self.assertEqual(probe.functions[2].args[0].type.elem.kind, "enum")

    def test_refused_definitions(self):
        cases = [
            ("struct A { 1: optional Missing m }", 1, "unknown type 'Missing'"),
            ("struct A {\n 1: i32 a,\n 1: i32 b }", 3, "field id 1 of A used twice"),
            ("struct A { 1: i32 a, 2: i32 a }", 1, "field name 'a' of A used twice"),
            ("struct A { i32 a }", 1, "explicit id"),
            ("struct A { 1: i32 a = 3 }", 1, "default value"),
            ("enum E { A = 1, B = 1 }", 1, "repeats the value 1"),
            ("enum E { A = 1, A = 2 }", 1, "declared twice"),
            ("enum E { A = 2147483648 }", 1, "not a 32-bit integer"),
            ("enum E {}", 1, "has no values"),
            ("const i32 X = 1", 1, "unsupported declaration 'const'"),
            ("struct A { 1: B b }\nstruct B { 1: A a }", 1, "hold each other"),
            ("struct A { 1: i32 a", 1, "expected a field id"),
            ("service S { void f() throws (1: string e) }", 1, "which is no exception"),
        ]
        from codegen import cpp
        for text, line, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(idl.IdlError) as caught:
                    cpp.definition_order(idl.parse(text, "t.thrift"))
                self.assertIn(message, str(caught.exception))
                self.assertEqual(caught.exception.line, line)

    def test_comments_and_separators(self):
        doc = idl.parse("# hash\n/* block\n comment */ enum E { A; B, C } // tail\n"
                        "struct S { 1: required i32 a; 2: list<E> b }", "t.thrift")
        self.assertEqual([v.value for v in doc.enums[0].values], [0, 1, 2])
        self.assertEqual([f.requiredness for f in doc.structs[0].fields], ["required", ""])


class EmitterTest(unittest.TestCase):
    """Each output file of the fixture equals its expected file."""

    def generate(self, out_dir):
        runs = [
            ["types", FIXTURE, "--out-dir", out_dir, "--key-constants", "Sample:from,number"],
            ["conformance", FIXTURE, "--out-dir", out_dir, *PEER,
             "--include", "fixture_types.h", "--include", "peer/fixture_types.h"],
            ["peer-ordering", FIXTURE, "--out", os.path.join(out_dir, "fixture_ordering.cc"), *PEER,
             "--include", "fixture_types.h"],
            ["peer-definition", FIXTURE, "--out", os.path.join(out_dir, "fixture_peer.thrift"), *PEER],
            ["mapping", FIXTURE, "--out-dir", out_dir, "--parts", "2"],
            ["services", FIXTURE, "--out-dir", out_dir, "--side-table", SIDE_TABLE, "--parts", "2"],
            ["service-conformance", FIXTURE, "--out-dir", out_dir, "--side-table", SIDE_TABLE, *PEER,
             "--parts", "2", "--include", "fixture_services.h", "--include", "fixture_mapping.h",
             "--include", "fixture_conformance.h",
             "--handler-include", "peer/Probe.h", "--handler-include", "peer/Desk.h"],
            ["fuzz-conformance", FIXTURE, "--out-dir", out_dir, "--side-table", SIDE_TABLE, *PEER,
             "--parts", "2", "--include", "fixture_types.h", "--include", "fixture_services.h",
             "--include", "peer/fixture_types.h", "--include", "peer/Probe.h", "--include", "peer/Desk.h"],
        ]
        for argv in runs:
            self.assertEqual(cli.main(argv), 0, argv)

    def test_fixture_outputs_match_expected(self):
        with tempfile.TemporaryDirectory() as out_dir:
            self.generate(out_dir)
            produced = sorted(os.listdir(out_dir))
            if os.environ.get("THRIFTGEN_UPDATE_EXPECTED"):
                for name in produced:
                    with open(os.path.join(out_dir, name)) as src, \
                            open(os.path.join(EXPECTED, name), "w") as dst:
                        dst.write(src.read())
            self.assertEqual(produced, sorted(os.listdir(EXPECTED)))
            for name in produced:
                with self.subTest(file=name):
                    with open(os.path.join(out_dir, name)) as f:
                        actual = normalized(f.read())
                    with open(os.path.join(EXPECTED, name)) as f:
                        expected = normalized(f.read())
                    self.assertEqual(actual, expected)

    def test_unchanged_output_is_not_rewritten(self):
        with tempfile.TemporaryDirectory() as out_dir:
            self.generate(out_dir)
            path = os.path.join(out_dir, "fixture_types.cc")
            os.utime(path, (1, 1))
            self.generate(out_dir)
            self.assertEqual(os.stat(path).st_mtime, 1)

    def test_key_constants_must_name_fields(self):
        with tempfile.TemporaryDirectory() as out_dir:
            for spec in ("Sample:nosuch", "Nosuch:from", "Sample"):
                with self.subTest(spec=spec):
                    self.assertEqual(cli.main(["types", FIXTURE, "--out-dir", out_dir,
                                               "--key-constants", spec]), 1)

    def test_mapping_refuses_what_has_no_dataset_form(self):
        with tempfile.TemporaryDirectory() as out_dir:
            for text, message in [
                ("struct A { 1: optional map<double,string> m }", "A.m: map keys of type double"),
                ("struct A { 1: optional list<map<bool,string>> m }", "A.m: map keys of type bool"),
                ("struct P { 1: i32 x }\nstruct A { 1: optional map<P,string> m }", "A.m: map keys of type P"),
                ("struct W { " + ", ".join(f"{i}: optional i32 f{i}" for i in range(1, 66)) + " }",
                 "W: more than 64 fields"),
            ]:
                with self.subTest(text=text):
                    path = os.path.join(out_dir, "bad.thrift")
                    with open(path, "w") as f:
                        f.write(text)
                    with self.assertRaises(ValueError) as caught:
                        cli.mapping_emitter.check_mappable(idl.parse_file(path))
                    self.assertIn(message, str(caught.exception))
                    self.assertEqual(cli.main(["mapping", path, "--out-dir", out_dir]), 1)
            # An exception's fields need no form: exceptions have no mapping.
            path = os.path.join(out_dir, "fine.thrift")
            with open(path, "w") as f:
                f.write("exception E { 1: optional map<double,string> m }\nstruct S { 1: optional i32 x }")
            self.assertEqual(cli.main(["mapping", path, "--out-dir", out_dir, "--parts", "3"]), 0)
            self.assertTrue(os.path.exists(os.path.join(out_dir, "fine_mapping_3.cc")))

    def test_parts_split_structures_in_order(self):
        from codegen import cpp
        doc = idl.parse("".join(f"struct S{i} {{ 1: i32 a, 2: i32 b }}\n" for i in range(10)), "t.thrift")
        chunks = cpp.split_parts(doc.structs, 4)
        self.assertEqual([s.name for chunk in chunks for s in chunk], [f"S{i}" for i in range(10)])
        self.assertEqual([len(c) for c in chunks], [3, 2, 3, 2])
        self.assertEqual([len(c) for c in cpp.split_parts(doc.structs[:1], 3)], [1, 0, 0])

    def test_types_in_parts_define_everything_once(self):
        with tempfile.TemporaryDirectory() as out_dir:
            self.assertEqual(cli.main(["types", FIXTURE, "--out-dir", out_dir, "--parts", "2",
                                       "--key-constants", "Sample:from"]), 0)
            self.assertEqual(sorted(os.listdir(out_dir)),
                             ["fixture_types.h", "fixture_types_1.cc", "fixture_types_2.cc"])
            texts = []
            for name in ("fixture_types_1.cc", "fixture_types_2.cc"):
                with open(os.path.join(out_dir, name)) as f:
                    texts.append(f.read())
            for marker in ("uint32_t Point::read(", "uint32_t Sample::read(", "uint32_t Failure::read(",
                           "void CheckContainerSize(", "const int _kColorValues[", "const char kFrom[]"):
                with self.subTest(marker=marker):
                    self.assertEqual(sum(text.count(marker) for text in texts), 1)
            self.assertIn("void CheckContainerSize(", texts[0])
            self.assertIn("uint32_t Failure::read(", texts[1])

    def test_services_in_parts_define_every_method_once(self):
        with tempfile.TemporaryDirectory() as out_dir:
            self.assertEqual(cli.main(["services", FIXTURE, "--out-dir", out_dir, "--side-table", SIDE_TABLE,
                                       "--parts", "3"]), 0)
            texts = []
            for k in (1, 2, 3):
                with open(os.path.join(out_dir, f"fixture_services_{k}.cc")) as f:
                    texts.append(f.read())
            doc = idl.parse_file(FIXTURE)
            for svc in doc.services:
                for fn in svc.functions:
                    for marker in (f"{svc.name}Client::{fn.name}(", f"{svc.name}Client::send_{fn.name}(",
                                   f"{svc.name}Client::recv_{fn.name}(", f"_{fn.name}_presult::read("):
                        with self.subTest(marker=marker):
                            self.assertEqual(sum(text.count(marker) for text in texts), 1)
            self.assertIn("void RecordDeskFailure(", texts[0])
            self.assertTrue(all("DeskClient::" in text for text in texts))

    def test_a_definition_without_services_needs_no_side_table(self):
        with tempfile.TemporaryDirectory() as out_dir:
            path = os.path.join(out_dir, "plain.thrift")
            with open(path, "w") as f:
                f.write("namespace cpp a.b\nstruct S { 1: optional i32 x }\n")
            self.assertEqual(cli.main(["services", path, "--out-dir", out_dir, "--parts", "2"]), 0)
            self.assertEqual(cli.main(["service-conformance", path, "--out-dir", out_dir, "--parts", "2",
                                       "--peer-namespace", "p", "--include", "plain_types.h"]), 0)
            self.assertEqual(sorted(n for n in os.listdir(out_dir) if n != "plain.thrift"), [
                "plain_method_cases.h", "plain_method_cases_1.cc", "plain_method_cases_2.cc",
                "plain_service_handlers.cc", "plain_service_handlers.h", "plain_services.h",
                "plain_services_1.cc", "plain_services_2.cc", "plain_services_failures.h"])
            # The fixture has services: the side table is required.
            self.assertEqual(cli.main(["services", FIXTURE, "--out-dir", out_dir]), 1)

    def test_list_services(self):
        import contextlib
        import io
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(cli.main(["list-services", FIXTURE]), 0)
        self.assertEqual(out.getvalue(), "Probe\nDesk\n")

    def test_services_refuse_what_the_clients_cannot_be_made_from(self):
        from codegen import services_emitter
        base = ("namespace cpp a.b\nstruct P { 1: optional i32 x }\n"
                "exception E { 1: optional i32 code, 2: optional string reason, "
                "3: optional map<string,string> parameterMap }\nexception F { 1: optional string why }\n")
        entry = {"name": "S", "exception": "E", "exceptionClause": True, "recordPrefix": "S", "noResponse": []}

        def table(**changes):
            return json.dumps({"services": [dict(entry, **changes)]})

        cases = [
            ("service S { void f() }\nservice T { void g() }", table(), "service T: the side table does not describe it"),
            ("service S { void f() }", table(name="T"), "service S: the side table does not describe it"),
            ("service S { void f() }", json.dumps({"services": [entry, dict(entry, name="T")]}),
             "describes service 'T', which the definition lacks"),
            ("service S { void f() }", table(noResponse=["g"]), "noResponse names 'g'"),
            ("service S { void f() }", table(exception="P"), "is no exception"),
            ("service S { void f() }", table(exception="F"), "needs its field 'code'"),
            ("service S { void f(1: i32 gen_x) }", table(), "starts with 'gen_'"),
            ("service S { oneway void f() }", table(), "oneway"),
            ("service S { void f() throws (1: F e) }", table(), "throws anything but one E"),
            ("service S { void f(1: double d) }", table(), "type double has no form"),
            ("service S { void f(1: list<i16> d) }", table(), "type i16 has no form"),
            ("service S { void f(1: map<i32,string> m) }", table(), "map keys of type i32"),
            ("service S { void f(1: E e) }", table(), "exception E as a value"),
            ("service S { binary f() }", table(), "a binary result"),
            ("service S { void f() }\nstruct S_f_args { 1: optional i32 x }", table(), "S_f_args is taken"),
            ("service S { void f() }", '{"services": {}}', 'wants {"services": [...]}'),
            ("service S { void f() }", '{"services": [{"name": "S"}]}', "missing keys"),
            ("service S { void f() }", table(exceptionClause="yes"), "'exceptionClause' wants a bool"),
            ("service S { void f() }", table(recordPrefix="a-b"), "no identifier"),
            ("service S { void f() }", table(exceptionClause=False, exceptionCodeKey="k"),
             "'exceptionCodeKey' without a clause"),
            ("service S { void f() }", table(exceptionCodeKey="thrift_err_msg"), "a key of its own"),
            ("service S { void f() }", table(exceptionCodeKey=""), "a key of its own"),
            ("service S { void f() }", table(exceptionCodeKey=3), "'exceptionCodeKey' wants a str"),
            ("service S { void f() }", table(codeKey="k"), "unknown keys ['codeKey']"),
            ("service S { void f() }", "{", "not JSON"),
        ]
        with tempfile.TemporaryDirectory() as out_dir:
            for text, side, message in cases:
                with self.subTest(text=text, side=side):
                    path = os.path.join(out_dir, "bad.thrift")
                    with open(path, "w") as f:
                        f.write(base + text)
                    side_path = os.path.join(out_dir, "side.json")
                    with open(side_path, "w") as f:
                        f.write(side)
                    with self.assertRaises(ValueError) as caught:
                        services_emitter.check_services(idl.parse_file(path),
                                                        services_emitter.load_side_table(side_path))
                    self.assertIn(message, str(caught.exception))
                    self.assertEqual(cli.main(["services", path, "--out-dir", out_dir,
                                               "--side-table", side_path]), 1)

    def test_gateway_side_table_is_well_formed(self):
        from codegen import services_emitter
        specs = services_emitter.load_side_table(os.path.join(GATEWAY, "gateway_services.json"))
        self.assertEqual(sorted(specs), ["BuddyService", "ChannelService", "ShopService", "TalkService"])
        self.assertEqual(specs["ChannelService"].exception_code_key, "thrift_err_channelCode")
        doc = idl.parse_file(os.path.join(GATEWAY, "gateway.thrift"))
        for name, spec in specs.items():
            with self.subTest(service=name):
                exc = doc.struct(spec.exception)
                self.assertTrue(exc is not None and exc.is_exception, spec.exception)

    def test_peer_definition_renames_only_names(self):
        text = ("namespace cpp a.b\n"
                "struct M {\n  1: optional string from,\n  2: optional string fromage,\n"
                "  3: optional map<string,string> from\n}\n"
                "service S { void f(1: string from, 2: i32 x) }\n")
        renamed = cli.peer_definition(text, "peer.v1", {"from": "from_"})
        self.assertIn("namespace cpp peer.v1\n", renamed)
        self.assertIn("1: optional string from_,", renamed)
        self.assertIn("2: optional string fromage,", renamed)
        self.assertIn("map<string,string> from_\n", renamed)
        self.assertIn("f(1: string from_, 2: i32 x)", renamed)


if __name__ == "__main__":
    unittest.main()
