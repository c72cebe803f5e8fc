#!/usr/bin/python3
"""Plays ssh for the client's tests, with "the other machine" this one: a control master that
forwards unix sockets by relaying them from its own process (as ssh's listener is ssh's), `-O
forward` through that master, and commands run by sh with this process's environment. Its own
options come first: --fake-bin DIR (first on the commands' PATH, to stand in for id or stat there),
--fake-refuse (fails as an unreachable host does), --fake-log FILE (each argv, one JSON line)."""

import json
import os
import socket
import subprocess
import sys
import threading


def fail(text):
    print(f"ssh: {text}", file=sys.stderr)
    sys.exit(255)


def parse(argv):
    fake = {"bin": None, "refuse": False}
    options, mux, forward, words = {}, None, None, []
    i = 0
    while i < len(argv):
        word = argv[i]
        if word in ("--fake-bin", "--fake-log"):
            if word == "--fake-log":
                with open(argv[i + 1], "a", encoding="utf-8") as log:
                    log.write(json.dumps(argv) + "\n")
            else:
                fake["bin"] = argv[i + 1]
            i += 2
        elif word == "--fake-refuse":
            fake["refuse"] = True
            i += 1
        elif word in ("-o", "-O", "-L"):
            value = argv[i + 1]
            if word == "-o":
                key, _, setting = value.partition("=")
                options.setdefault(key.lower(), setting)  # the first value wins, as in ssh
            elif word == "-O":
                mux = value
            else:
                forward = value
            i += 2
        elif word == "-N":
            i += 1
        elif word == "--":
            words = argv[i + 1:]
            break
        elif word.startswith("-"):
            fail(f"unknown option {word}")
        else:
            words = argv[i:]
            break
    if not words:
        fail("no destination")
    return fake, options, mux, forward, words


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relay(listener, remote):
    while True:
        client, _ = listener.accept()
        far = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            far.connect(remote)
        except OSError:
            client.close()
            far.close()
            continue
        threading.Thread(target=pump, args=(client, far), daemon=True).start()
        threading.Thread(target=pump, args=(far, client), daemon=True).start()


def master(options):
    control = options["controlpath"]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(control + ".new")
    server.listen(8)
    os.rename(control + ".new", control)
    while True:
        peer, _ = server.accept()
        with peer, peer.makefile("rw", encoding="utf-8") as stream:
            local, _, remote = json.loads(stream.readline())["forward"].partition(":")
            try:
                if options.get("streamlocalbindunlink") == "yes" and os.path.exists(local):
                    os.unlink(local)
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                listener.bind(local)
                os.chmod(local, 0o600)
                listener.listen(8)
            except OSError as e:
                stream.write(f"cannot listen on {local}: {e.strerror}\n")
                continue
            threading.Thread(target=relay, args=(listener, remote), daemon=True).start()
            stream.write("ok\n")


def main():
    fake, options, mux, forward, words = parse(sys.argv[1:])
    if fake["refuse"]:
        fail(f"connect to host {words[0]} port 22: Connection refused")
    if options.get("controlmaster") == "yes":
        master(options)
        return
    control = options.get("controlpath", "")
    if not os.path.exists(control):
        fail(f"Control socket connect({control}): No such file or directory")
    if mux is not None:
        if mux != "forward" or forward is None:
            fail(f"unsupported -O {mux}")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(control)
            s.sendall((json.dumps({"forward": forward}) + "\n").encode())
            answer = s.makefile("r", encoding="utf-8").readline().strip()
        if answer != "ok":
            fail(f"Port forwarding failed: {answer}")
        return
    env = dict(os.environ)
    if fake["bin"]:
        env["PATH"] = fake["bin"] + ":" + env.get("PATH", "")
    # ssh hands the remote shell the command's words joined by blanks.
    sys.exit(subprocess.run(["sh", "-c", " ".join(words[1:])], env=env, check=False).returncode)


if __name__ == "__main__":
    main()
