"""Runs one of scripts/'s checks over a small tree written for the test."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def check(script, files, root=None):
    """Runs scripts/<script> --root over a tree of {path: text} (or over `root`); returns (exit code,
    output)."""
    with tempfile.TemporaryDirectory() as scratch:
        for path, text in files.items():
            full = os.path.join(scratch, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", script), "--root", root or scratch],
                             capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr
