"""A TCP client of a test's own on 127.0.0.1 (a debugger's protocol sent as the test writes it):
bytes out, bytes in, every wait bounded."""
import socket
import time

HOST = "127.0.0.1"


class RawClient:
    """Sends what it is told and reads what comes back, within time limits."""

    def __init__(self, port):
        self.socket = socket.create_connection((HOST, port), timeout=5)

    def send(self, data):
        self.socket.sendall(data)

    def receive(self, count, timeout=5):
        """Up to count bytes within the timeout; b"" once the server has closed."""
        self.socket.settimeout(timeout)
        got = b""
        try:
            while len(got) < count:
                chunk = self.socket.recv(count - len(got))
                if not chunk:
                    break
                got += chunk
        except socket.timeout:
            pass
        return got

    def receive_until(self, end, timeout=5):
        """What arrived up to and including end; what came before an end of stream or the
        timeout otherwise."""
        received = b""
        deadline = time.monotonic() + timeout
        while end not in received and time.monotonic() < deadline:
            try:
                chunk = self.socket.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            received += chunk
        return received

    def closed_by_server(self, timeout=5):
        self.socket.settimeout(timeout)
        try:
            return self.socket.recv(1) == b""
        except (socket.timeout, ConnectionResetError):
            return False

    def close(self):
        self.socket.close()
