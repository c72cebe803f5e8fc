"""The process at the other end of a connected unix socket, by the kernel's word (SO_PEERCRED)."""

from __future__ import annotations

import socket
import struct


def credentials(sock):
    """(pid, uid) of the peer of `sock`, or None when the kernel does not say."""
    size = struct.calcsize("3i")
    try:
        data = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, size)
    except OSError:
        return None
    if len(data) != size:
        return None
    pid, uid, _ = struct.unpack("3i", data)
    return pid, uid
