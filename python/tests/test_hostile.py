"""The Python module and drawlink-call against a hostile server: a fake host on the private bus whose
replies take odd shapes. Every such reply is drawlink.Error (the remote call failed), never a
ValueError, TypeError or struct.error out of the decoding; drawlink-call says so in one line and
exits 1."""

import os
import subprocess
import threading

import pytest
from conftest import ROOT
from jeepney import HeaderFields, MessageType, new_error, new_method_return
from jeepney.bus_messages import message_bus
from jeepney.io.blocking import open_dbus_connection

import drawlink

PROG_ID = "Hostile.Application"
CLASS_ID = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"
RUNNING_NAME = "org.drawlink.Running.C0F1E2D3C4B5A69788796A5B4C3D2E1F0"
ROOT_PATH = "/org/drawlink/obj/1"
CALL_FAILED = 0x800706BE
PROGRAM = str(ROOT / "python" / "drawlink-call")

# The replies of a well-behaved host: the root object, one member id, an I4 result.
GOOD = {
    "GetObject": ("o", (ROOT_PATH,)),
    "GetIDsOfNames": ("ai", ([7],)),
    "Invoke": ("u(qv)a(u(qv))a(os)", (0, (3, ("i", 5)), [], [])),
}


def text(units):
    return (False, list(units))


class HostileHost:
    """Owns the class's running-object name and answers each call from `replies` (member -> (signature,
    body), or (error name, signature, body) for an error reply), on a thread of its own."""

    def __init__(self):
        self.connection = open_dbus_connection("SESSION")
        self.connection.send_and_get_reply(message_bus.RequestName(RUNNING_NAME))
        self.replies = dict(GOOD)
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                message = self.connection.receive(timeout=0.05)
            except TimeoutError:
                continue
            member = message.header.fields.get(HeaderFields.member)
            if message.header.message_type != MessageType.method_call or member == "Release":
                continue
            # A member the fake does not serve is answered as any D-Bus server answers it.
            reply = self.replies.get(member, GOOD.get(member)) or (
                "org.freedesktop.DBus.Error.UnknownMethod", "s", (f"no member {member}",))
            if len(reply) == 3:
                self.connection.send(new_error(message, *reply))
            else:
                self.connection.send(new_method_return(message, *reply))

    def close(self):
        self.stopping = True
        self.thread.join()
        self.connection.close()


@pytest.fixture(scope="module")
def hostile(bus):
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "drawlink", "classes")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, PROG_ID), "w") as f:
        f.write(CLASS_ID + "\n")
    host = HostileHost()
    yield host
    host.close()


@pytest.fixture
def replies(hostile):
    yield hostile.replies
    hostile.replies.clear()
    hostile.replies.update(GOOD)


EXCEPTION = "org.drawlink.Error.Exception"
STATUS = "org.drawlink.Error.Status"

# (name, member, its odd reply): each one is the remote call failing.
SHAPES = [
    ("no root path", "GetObject", ("", ())),
    ("the root as a text", "GetObject", ("s", (ROOT_PATH,))),
    ("two root paths", "GetObject", ("oo", (ROOT_PATH, ROOT_PATH))),
    ("no member ids", "GetIDsOfNames", ("", ())),
    ("a member id as a text", "GetIDsOfNames", ("s", ("7",))),
    ("member ids as texts", "GetIDsOfNames", ("as", (["7"],))),
    ("two ids for one name", "GetIDsOfNames", ("ai", ([7, 8],))),
    ("an empty Invoke reply", "Invoke", ("", ())),
    ("a status alone", "Invoke", ("u", (0,))),
    ("a result that is no variant", "Invoke", ("uia(u(qv))", (0, 5, []))),
    ("a kind that does not travel", "Invoke", ("u(qv)a(u(qv))", (0, (99, ("i", 5)), []))),
    ("a text kind with a number", "Invoke", ("u(qv)a(u(qv))", (0, (8, ("i", 5)), []))),
    ("bounds that do not hold the elements", "Invoke",
     ("u(qv)a(u(qv))", (0, (0x2005, ("(a(iu)ad)", ([(0, 5)], [1.0]))), []))),
    ("an element without a dimension", "Invoke",
     ("u(qv)a(u(qv))", (0, (0x2005, ("(a(iu)ad)", ([], [1.0]))), []))),
    ("a write-back to a position with no reference", "Invoke",
     ("u(qv)a(u(qv))", (0, (0, ("y", 0)), [(4, (3, ("i", 1)))]))),
    ("a write-back whose kind and payload disagree", "Invoke",
     ("u(qv)a(u(qv))", (0, (0, ("y", 0)), [(0, (5, ("s", "x")))]))),
    ("a nested variant whose kind and payload disagree", "Invoke",
     ("u(qv)a(u(qv))", (0, (12, ("(qv)", (3, ("d", 1.0)))), []))),
    ("an exception with fields of other types", "Invoke",
     (EXCEPTION, "sssssss", ("a", "b", "c", "d", "e", "f", "g"))),
    ("an exception whose texts are plain strings", "Invoke",
     (EXCEPTION, "suqsssu", ("x", 0x80004005, 0, "s", "d", "h", 0))),
    ("a status that is a text", "Invoke", (STATUS, "ss", ("x", "y"))),
]


def call_once():
    reference = drawlink.ByRef(1)
    try:
        with drawlink.attach(PROG_ID) as app:
            return drawlink.invoke(app, "Thing", 1, [reference])
    finally:
        assert reference.value == 1, "nothing is written back from a reply that does not fit"


@pytest.mark.parametrize("member,reply", [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES])
def test_an_odd_reply_is_the_remote_call_failing(replies, member, reply):
    replies[member] = reply
    with pytest.raises(drawlink.Error) as raised:
        call_once()
    assert (raised.value.status, raised.value.message) == (CALL_FAILED, "The remote call failed")


def test_a_well_formed_reply_still_passes(replies):
    # The fake's own replies are the host's shapes: the table above fails for its odd reply alone.
    assert call_once() == 5
    replies["Invoke"] = ("u(qv)a(u(qv))", (0, (8, ("(baq)", text([0x41, 0xD800]))), []))
    assert call_once() == "A\ud800", "a lone surrogate is the host's text as it is"


# (name, GetTypeInfo's odd reply): an attribute, which asks the type information first, fails as a call.
TYPE_SHAPES = [
    ("type information as a text", ("s", ("Hostile",))),
    ("a member table of other types", ("sa(ssqa(sqb)qs)", ("Hostile", [("7", "Thing", 1, [], 3, "")]))),
    ("no member table", ("sa(is)", ("Hostile", [(7, "Thing")]))),
]


@pytest.mark.parametrize("reply", [s[1] for s in TYPE_SHAPES], ids=[s[0] for s in TYPE_SHAPES])
def test_odd_type_information_is_the_remote_call_failing(replies, reply):
    replies["GetTypeInfo"] = reply
    with drawlink.attach(PROG_ID) as app:
        with pytest.raises(drawlink.Error) as raised:
            app.Thing
        assert raised.value.status == CALL_FAILED


def test_an_argument_past_the_bus_limits_is_refused_before_anything_is_sent(hostile):
    with drawlink.attach(PROG_ID) as app:
        with pytest.raises(drawlink.Error) as raised:
            drawlink.invoke(app, "Thing", 1, [drawlink.Array([0.0] * (2**23 + 1), drawlink.R8)])
        assert (raised.value.status, raised.value.message) == (
            0x80070057, "The call does not fit the bus: Array size exceeds 64 MiB limit")
        assert drawlink.invoke(app, "Thing", 1, []) == 5, "the connection is still usable"


def run_call(*expressions):
    done = subprocess.run([PROGRAM, "--progid", PROG_ID, *expressions], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize("member,reply", [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES])
def test_drawlink_call_says_so_in_one_line(replies, member, reply):
    replies[member] = reply
    code, _, err = run_call("Thing(ByRef(1))")
    assert (code, err) == (1, "drawlink-call: The remote call failed\n")


# (name, expressions, the Invoke reply, exit code, standard output, standard error)
CALLS = [
    ("a lone surrogate is printed as a JSON escape", ["Thing"],
     ("u(qv)a(u(qv))", (0, (8, ("(baq)", text([0x41, 0xDC00, 0x42]))), [])), 0, '"A\\udc00B"\n', ""),
    ("an exception text with a lone surrogate", ["Thing"],
     (EXCEPTION, "suq(baq)(baq)(baq)u", ("b", 0x80070057, 0, text(b"drawhost"), text([0x62, 0xD800]), (True, []), 0)),
     1, '{"error": {"message": "b\\ud800", "status": 2147614729, "error_name": "org.drawlink.Error.Exception", '
     '"scode": 2147942487, "code": 0, "source": "drawhost", "description": "b\\ud800", "help_context": 0}}\n',
     "drawlink-call: b\\ud800\n"),
    ("an exception text of several lines", ["Thing"],
     (STATUS, "suu", ("first\nsecond\r\n", 0x80004005, 0)), 1,
     '{"error": {"message": "first\\nsecond", "status": 2147500037, "error_name": "org.drawlink.Error.Status", '
     '"argument_error": 0}}\n', "drawlink-call: first second\n"),
    ("an integer no kind holds", ["Thing(" + "9" * 38 + ")"], GOOD["Invoke"], 1,
     f'{{"error": {{"message": "Argument 1: {"9" * 38} does not fit kind 20", "status": 2147614730}}}}\n',
     f"drawlink-call: Argument 1: {'9' * 38} does not fit kind 20\n"),
    ("an element the result does not have", ["Thing", "$1[7]"], GOOD["Invoke"], 1, "5\n",
     "drawlink-call: the result has no element 7\n"),
]

# (name, expression, the end of the one line on standard error): lines drawlink-call cannot read (exit 2).
UNREADABLE = [
    ("an integer too long to read", "Thing(" + "9" * 5000 + ")", "cannot read a number of 5000 characters at token 3"),
    ("a thousand nested arrays", "Thing(" + "[" * 1000 + "]" * 1000 + ")", "values nest deeper than 32 at token 35"),
    ("a thousand nested kinds", "Thing(" + "I4(" * 1000 + "1" + ")" * 1001, "values nest deeper than 32 at token 67"),
    ("a text with a broken escape", 'Thing("\\x")', "cannot read the text at token 3"),
    ("a kind given two values", "Thing(I4(1, 2))", "I4(...) takes one value, not 2"),
    ("VARIANT of a plain value", "Thing(VARIANT(5))", "Value: kind 12 is not a scalar kind; use Array or ByRef"),
    ("an index that is no integer", "Thing[1.5]", "expected an index, not '1.5', at token 3"),
    ("an argument that is not UTF-8", 'Thing("\udcff")', "the line is not UTF-8 at column 8"),
]


@pytest.mark.parametrize("expressions,reply,code,out,err", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_drawlink_call_on_odd_texts_and_numbers(replies, expressions, reply, code, out, err):
    replies["Invoke"] = reply
    assert run_call(*expressions) == (code, out, err)


@pytest.mark.parametrize("expression,reason", [c[1:] for c in UNREADABLE], ids=[c[0] for c in UNREADABLE])
def test_drawlink_call_refuses_a_line_it_cannot_read_in_one_line(hostile, expression, reason):
    code, out, err = run_call(expression)
    shown = expression if len(expression) <= 60 else expression[:60] + "..."
    assert (code, out, err) == (2, "", f"drawlink-call: {shown}: {reason}\n".replace("\udcff", "\\udcff"))


def test_drawlink_call_refuses_standard_input_that_is_not_utf8(hostile):
    done = subprocess.run([PROGRAM, "--progid", PROG_ID], input=b'Thing\nThing("\xff")\nThing\n', capture_output=True,
                          timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (
        2, b"5\n", b'drawlink-call: Thing("\\udcff"): the line is not UTF-8 at column 8\n')
