"""A PulseAudio daemon of the test's own, in a fresh runtime folder: a null sink "TestSink" and a
440 Hz sine source "TestTone". Clients reach it through PULSE_SERVER (see `env`)."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

START_TIMEOUT = 20.0


class PulseDaemon:
    def __init__(self):
        self.folder = None
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if shutil.which("pulseaudio") is None:
            raise unittest.SkipTest("pulseaudio is not installed")
        self.folder = tempfile.mkdtemp(prefix="test-pulse-")
        socket = os.path.join(self.folder, "native")
        script = os.path.join(self.folder, "test.pa")
        with open(script, "w") as out:
            out.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                      "load-module module-null-sink sink_name=testsink "
                      "sink_properties=device.description=TestSink\n"
                      "load-module module-sine-source source_name=tone rate=48000 frequency=440 "
                      "source_properties=device.description=TestTone\n" % socket)
        env = {"HOME": self.folder, "XDG_RUNTIME_DIR": self.folder,
               "PULSE_RUNTIME_PATH": self.folder, "PULSE_STATE_PATH": self.folder,
               "PATH": "/usr/bin:/bin"}
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=env)
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(socket):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("pulseaudio did not start")
            time.sleep(0.01)
        self.address = "unix:" + socket

    def env(self):
        """The environment of a client of this daemon."""
        env = dict(os.environ)
        env["PULSE_SERVER"] = self.address
        return env

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
