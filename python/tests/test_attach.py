"""The attach by the class registry and the running-object name, on a bus where no host runs: the
same statuses and texts as drawlink's attach."""

import os

import pytest

import drawlink

CLASS_ID = "{6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}"
INVALID_CLASS = (0x800401F3, "The class string is not valid")
NOT_RUNNING = (0x800401E3, "The operation is unavailable: no running instance is registered")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def user_entry(prog_id="AutoCAD.Application"):
    return os.path.join(os.environ["XDG_DATA_HOME"], "drawlink", "classes", prog_id)


@pytest.fixture
def shared(bus, tmp_path, monkeypatch):
    """XDG_DATA_DIRS with one folder, and the user's entry removed again after the test."""
    monkeypatch.setenv("XDG_DATA_DIRS", str(tmp_path))
    yield tmp_path
    if os.path.lexists(user_entry()):
        os.remove(user_entry())


def fifo(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.mkfifo(path)


# (name, how the registry is set up, ProgID, (status, message) of the failure)
CASES = [
    ("nothing registered", lambda d: None, "AutoCAD.Application", INVALID_CLASS),
    ("a ProgID that could leave the folder", lambda d: None, "../classes", INVALID_CLASS),
    ("an empty ProgID", lambda d: None, "", INVALID_CLASS),
    ("registered, not running", lambda d: write(user_entry(), CLASS_ID + "\n"), "AutoCAD.Application", NOT_RUNNING),
    ("a shared entry when the user has none", lambda d: write(str(d / "drawlink/classes/AutoCAD.Application"),
                                                              CLASS_ID), "AutoCAD.Application", NOT_RUNNING),
    ("a damaged user entry is not passed over for a shared one",
     lambda d: (write(user_entry(), "not a class id"), write(str(d / "drawlink/classes/AutoCAD.Application"),
                                                            CLASS_ID)), "AutoCAD.Application", INVALID_CLASS),
    ("lower-case hex is no class id", lambda d: write(user_entry(), CLASS_ID.lower()), "AutoCAD.Application",
     INVALID_CLASS),
    ("an entry past 64 bytes", lambda d: write(user_entry(), CLASS_ID + " " * 40 + "\n"), "AutoCAD.Application",
     INVALID_CLASS),
    ("a FIFO is refused without waiting for a writer", lambda d: fifo(user_entry()), "AutoCAD.Application",
     INVALID_CLASS),
]


@pytest.mark.parametrize("setup,prog_id,failure", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_attach_fails_with_the_status_of_its_step(shared, setup, prog_id, failure):
    setup(shared)
    with pytest.raises(drawlink.Error) as raised:
        drawlink.attach(prog_id)
    assert (raised.value.status, raised.value.message) == failure


def test_a_wait_that_runs_out_is_the_not_running_failure(shared):
    write(user_entry(), CLASS_ID + "\n")
    with pytest.raises(drawlink.Error) as raised:
        drawlink.attach("AutoCAD.Application", wait=0.05)
    assert (raised.value.status, raised.value.message) == NOT_RUNNING



# (name, DBUS_SESSION_BUS_ADDRESS, None to leave it unset): no session bus to reach.
NO_BUS = [
    ("no address at all", None),
    ("a socket that is not there", "unix:path=/nonexistent/drawlink/bus"),
    ("a transport the client does not speak", "tcp:host=localhost,port=1"),
    ("an address that cannot be read", "not an address"),
]


@pytest.mark.parametrize("address", [c[1] for c in NO_BUS], ids=[c[0] for c in NO_BUS])
def test_without_a_session_bus_the_attach_is_a_drawlink_error(shared, monkeypatch, address):
    write(user_entry(), CLASS_ID + "\n")
    if address is None:
        monkeypatch.delenv("DBUS_SESSION_BUS_ADDRESS")
    else:
        monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", address)
    with pytest.raises(drawlink.Error) as raised:
        drawlink.attach("AutoCAD.Application")
    assert (raised.value.status, raised.value.message) == (0x800706BA, "The server is unavailable")
