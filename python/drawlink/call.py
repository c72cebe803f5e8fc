"""drawlink-call: late-bound calls to the running host from a shell, on one connection, so the
objects one expression gives stay usable by the next ($1, $2, ...). Each result is printed as one
line of JSON. See drawlink-call(1)."""

from __future__ import annotations

import argparse
import ast
import json
import re
import sys

from . import _values as v
from ._client import Error, Object, attach, invoke, type_info

KINDS = {name: getattr(v, name) for name in ("I1", "I2", "I4", "I8", "UI1", "UI2", "UI4", "UI8", "R4", "R8",
                                                "CURRENCY", "DATE", "STRING", "BOOL", "DISPATCH", "VARIANT")}
CONSTANTS = {"Missing": v.Missing, "None": None, "null": None, "Null": v.Null, "true": True, "false": False,
             "True": True, "False": False}

TOKEN = re.compile(r"""\s*(?:
    (?P<number>-?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?)
  | (?P<string>"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')
  | (?P<ref>\$\d+)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[.()\[\],=])
)""", re.VERBOSE)


# Values nest (arrays, kinds, chains in arguments) at most this deep: a line stays readable without
# running out of the interpreter's stack.
MAX_NESTING = 32
# A lone surrogate is a host text as it is; JSON writes it as an escape, never as a broken character.
LONE_SURROGATE = re.compile("[\ud800-\udfff]")


class SyntaxFault(Exception):
    pass


class ResultFault(Exception):
    """A result that the line cannot use as it says (an element it does not have)."""


class Pending:
    """A member named in a chain, not yet sent (as drawlink's handlers, each chain read from its start
    when used): read (kind 3) when the chain ends or goes on, called (kind 1) when parentheses follow,
    written when '=' follows. drawlink-call's syntax says which, so it needs no type information."""

    def __init__(self, target, name):
        self.target = target
        self.name = name


def resolve(value):
    if isinstance(value, Pending):
        return invoke(resolve(value.target), value.name, 3, [])
    return value


def tokens(text):
    pos, out = 0, []
    text = text.rstrip()
    # Bytes that are not UTF-8 (arguments and standard input are read with surrogateescape) would
    # reach the host as lone surrogates: such a line is not read.
    broken = LONE_SURROGATE.search(text)
    if broken:
        raise SyntaxFault(f"the line is not UTF-8 at column {broken.start() + 1}")
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            raise SyntaxFault(f"cannot read {text[pos:].strip()[:20]!r} at column {pos + 1}")
        kind = m.lastgroup
        out.append((kind, m.group(kind)))
        pos = m.end()
    return out


class Parser:
    """expression := chain ['=' value]; chain := (NAME | $N) ('.' NAME | '(' values ')' | '[' int ']')*;
    value := number | string | [values] | Missing | None | true | false | KIND(value) | ByRef(value) |
    chain starting at $N. A chain that starts with a name starts at the application object."""

    def __init__(self, text, app, results):
        self.items = tokens(text)
        self.pos = 0
        self.app = app
        self.results = results
        self.references = []
        self.depth = 0

    def peek(self, value=None):
        if self.pos >= len(self.items):
            return None
        kind, text = self.items[self.pos]
        return text if value is None or text == value else None

    def take(self, value=None):
        if self.pos >= len(self.items) or (value is not None and self.items[self.pos][1] != value):
            wanted = f"{value!r}" if value else "more"
            raise SyntaxFault(f"expected {wanted} at token {self.pos + 1}")
        self.pos += 1
        return self.items[self.pos - 1]

    def expression(self):
        target = self.chain(allow_app=True)
        if self.peek("="):
            self.take("=")
            value = self.value()
            self.end()
            if not isinstance(target, Pending):
                raise SyntaxFault("only a member can be assigned to")
            invoke(resolve(target.target), target.name, 4, [value])
            return None
        self.end()
        return resolve(target)

    def end(self):
        if self.pos != len(self.items):
            raise SyntaxFault(f"unexpected {self.items[self.pos][1]!r} at token {self.pos + 1}")

    def chain(self, allow_app):
        kind, text = self.take()
        if kind == "ref":
            index = int(text[1:])
            if not 1 <= index <= len(self.results):
                raise SyntaxFault(f"{text} names no earlier result")
            current = self.results[index - 1]
        elif kind == "name" and allow_app:
            current = Pending(self.app, text)
        else:
            raise SyntaxFault(f"a chain starts with a member name or $N, not {text!r}")
        while self.peek() in (".", "(", "["):
            punct = self.take()[1]
            if punct == ".":
                kind, name = self.take()
                if kind != "name":
                    raise SyntaxFault(f"expected a member name after '.', not {name!r}")
                current = Pending(current, name)
            elif punct == "(":
                if not isinstance(current, Pending):
                    raise SyntaxFault("only a member can be called")
                arguments = self.values(")")
                current = invoke(resolve(current.target), current.name, 1, arguments)
            else:
                kind, number = self.take()
                if kind != "number" or not number.lstrip("-").isdigit() or len(number) > 20:
                    raise SyntaxFault(f"expected an index, not {number!r}, at token {self.pos}")
                self.take("]")
                current = element(resolve(current), int(number))
        return current

    def values(self, closing):
        out = []
        while not self.peek(closing):
            out.append(self.value())
            if not self.peek(closing):
                self.take(",")
        self.take(closing)
        return out

    def value(self):
        if self.depth == MAX_NESTING:
            raise SyntaxFault(f"values nest deeper than {MAX_NESTING} at token {self.pos + 1}")
        self.depth += 1
        try:
            return self.plain_value()
        finally:
            self.depth -= 1

    def literal(self, kind, text):
        self.pos += 1
        try:
            return ast.literal_eval(text)
        except (SyntaxError, ValueError):
            what = f"a number of {len(text)} characters" if kind == "number" else "the text"
            raise SyntaxFault(f"cannot read {what} at token {self.pos}") from None

    def plain_value(self):
        kind, text = self.items[self.pos] if self.pos < len(self.items) else (None, None)
        if kind in ("number", "string"):
            return self.literal(kind, text)
        if kind == "ref":
            return resolve(self.chain(allow_app=False))
        if text == "[":
            self.pos += 1
            return self.values("]")
        if kind == "name" and text in CONSTANTS and self.items[self.pos + 1:self.pos + 2] != [("punct", "(")]:
            self.pos += 1
            return CONSTANTS[text]
        if kind == "name" and (text in KINDS or text == "ByRef"):
            self.pos += 1
            self.take("(")
            inner = self.values(")") or [None]
            if len(inner) != 1:
                raise SyntaxFault(f"{text}(...) takes one value, not {len(inner)}")
            (inner,) = inner
            if text == "ByRef":
                reference = inner if isinstance(inner, v.ByRef) else v.ByRef(inner)
                self.references.append(reference)
                return reference
            if isinstance(inner, v.ByRef):
                reference = v.ByRef(inner.value, KINDS[text])
                self.references[-1] = reference
                return reference
            try:
                if isinstance(inner, (list, tuple)):
                    return v.Array(inner, KINDS[text])
                return v.Value(inner, KINDS[text])
            except (TypeError, ValueError) as e:
                raise SyntaxFault(str(e)) from None
        raise SyntaxFault(f"expected a value at token {self.pos + 1}")


def element(value, index):
    try:
        return value[index]
    except (IndexError, TypeError):
        raise ResultFault(f"the result has no element {index}") from None


def to_json(value):
    if isinstance(value, Object):
        return {"object": value._drawlink_path}
    if isinstance(value, (list, tuple)):
        return [to_json(item) for item in value]
    if isinstance(value, v.ErrorCode):
        return {"error": int(value)}
    if value is v.Null:
        return {"null": True}
    if isinstance(value, float):
        return float(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return int(value)
    return value


def error_json(e):
    fields = {"message": e.message, "status": e.status}
    for name in ("error_name", "scode", "code", "source", "description", "help_file", "help_context",
                 "argument_error"):
        if getattr(e, name) is not None:
            fields[name] = getattr(e, name)
    return {"error": fields}


def escaped(text):
    return LONE_SURROGATE.sub(lambda m: f"\\u{ord(m.group()):04x}", text)


def json_line(value):
    return escaped(json.dumps(value, ensure_ascii=False))


def say(text, err):
    """One line on standard error, whatever the text holds."""
    print("drawlink-call: " + escaped(" ".join(text.split())), file=err, flush=True)


def member_table(obj, info):
    """The member table as people read it: one member a line (id, access, signature), its help below."""
    lines = [f"{info.kind} ({obj._drawlink_path}): {len(info.members)} members"]
    for m in info.members:
        lines.append(f"{m.id:>6}  {m.access():<11} {m.signature()}")
        if m.help:
            lines.append(f"{'':<20}{m.help}")
    return "\n".join(lines)


def member_json(info):
    return {"kind": info.kind, "members": [
        {"id": m.id, "name": m.name, "kinds": m.kinds,
         "params": [{"name": p.name, "type": p.type, "optional": p.optional} for p in m.params],
         "result": m.result, "help": m.help} for m in info.members]}


def show_members(app, expressions, as_json, out, err, results=()):
    """Prints the member table of each expression's object; the exit codes as run's."""
    for expression in expressions:
        try:
            obj = Parser(expression, app, list(results)).expression() if expression.strip() else app
            if not isinstance(obj, Object):
                raise Error("Variant does not reference an object", 0x80070057)
            info = type_info(obj)
            if info is None:
                raise Error("The host gives no type information", 0x80004001)
        except (SyntaxFault, Error, ResultFault) as e:
            return reported(e, expression, out, err)
        shown = json_line(member_json(info)) if as_json else escaped(member_table(obj, info))
        print(shown, file=out, flush=True)
    return 0


def reported(fault, line, out, err):
    """Says why `line` failed, as drawlink-call says it, and gives the exit code: 2 for a line that
    cannot be read, 1 for a call that failed (its error also as a JSON line) or a result it cannot show."""
    if isinstance(fault, SyntaxFault):
        say(f"{shorten(line.strip())}: {fault}", err)
        return 2
    if isinstance(fault, Error):
        print(json_line(error_json(fault)), file=out, flush=True)
        say(fault.message, err)
        return 1
    say(str(fault), err)
    return 1


def run(app, lines, out, err, results=None):
    """Evaluates each line in order; 0 when all succeeded, 1 at the first failure (the rest not run),
    2 for a line that cannot be read. `results` gathers the values, for $N."""
    results = [] if results is None else results
    for line in lines:
        if not line.strip():
            continue
        parser = None
        try:
            parser = Parser(line, app, results)
            value = parser.expression()
        except (SyntaxFault, Error, ResultFault) as e:
            return reported(e, line, out, err)
        results.append(value)
        shown = to_json(value)
        if parser.references:
            shown = {"result": shown, "byref": [to_json(r.value) for r in parser.references]}
        print(json_line(shown), file=out, flush=True)
    return 0


def shorten(line, limit=60):
    return line if len(line) <= limit else line[:limit] + "..."


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="drawlink-call",
        description="Late-bound calls to the running drawing host, one connection for the whole chain; "
                    "each result printed as a line of JSON. Without expressions, reads them from standard input.")
    parser.add_argument("expressions", nargs="*", metavar="EXPRESSION",
                        help="e.g. 'ActiveDocument.ModelSpace.Count' or 'ActiveDocument.Utility.Prompt(\"hi\")'; "
                             "$N is the result of the Nth expression")
    parser.add_argument("--progid", default="AutoCAD.Application", help="the host's ProgID (default: %(default)s)")
    parser.add_argument("--wait", type=float, metavar="SECONDS", help="wait that long for the host to start")
    parser.add_argument("--members", action="append", metavar="EXPRESSION",
                        help="print the members of the object EXPRESSION gives, from the host's type information "
                             "(e.g. 'ActiveDocument.ModelSpace'; '' for the application); may be repeated")
    parser.add_argument("--json", action="store_true", help="with --members: each table as one line of JSON")
    parser.add_argument("--ssh", metavar="[USER@]HOST",
                        help="the host runs on that machine as that user: reach it through ssh ($DRAWLINK_SSH: the "
                             "ssh program and its leading arguments, blank-separated; default ssh)")
    parser.add_argument("--ssh-option", action="append", default=[], metavar="OPTION",
                        help="with --ssh: passed to ssh as -o OPTION (e.g. 'Port=2222'); may be repeated")
    args = parser.parse_args(argv)
    if args.ssh_option and args.ssh is None:
        parser.error("--ssh-option needs --ssh")
    try:
        app = attach(args.progid, wait=args.wait, ssh=args.ssh, ssh_options=args.ssh_option)
    except Error as e:
        print(json_line(error_json(e)), flush=True)
        say(e.message, sys.stderr)
        return 1
    with app:
        if args.members is not None:
            results = []
            return run(app, args.expressions, sys.stdout, sys.stderr, results) or show_members(
                app, args.members, args.json, sys.stdout, sys.stderr, results)
        if not args.expressions:
            sys.stdin.reconfigure(errors="surrogateescape")
        return run(app, args.expressions or sys.stdin, sys.stdout, sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
