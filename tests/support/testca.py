"""A throw-away certificate authority for tests, made with the openssl CLI.

    certs = testca.generate(directory)   # -> Certs(ca_pem, server_pem, server_key)

The server certificate is signed by the CA and names "api.repkit.example",
"localhost" and 127.0.0.1. Nothing is installed anywhere: trust it by
pointing SSL_CERT_FILE at certs.ca_pem. As a command:
`python3 testca.py DIR` writes the files and prints their paths as JSON.
"""

import dataclasses
import json
import os
import subprocess
import sys

SERVER_NAMES = ("api.repkit.example", "localhost")
SERVER_ADDRESSES = ("127.0.0.1",)


@dataclasses.dataclass(frozen=True)
class Certs:
    ca_pem: str
    server_pem: str
    server_key: str


def _openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))


def generate(directory, names=SERVER_NAMES, addresses=SERVER_ADDRESSES, ca_name="repkit test CA"):
    """Writes ca.pem, ca.key, server.pem and server.key into `directory`."""
    os.makedirs(directory, exist_ok=True)
    # EC keys: generating RSA keys would cost most of a test's start-up.
    key_options = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *key_options, "-keyout", "ca.key", "-out", "ca.pem",
             "-days", "3", "-subj", "/CN=" + ca_name,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _openssl("req", *key_options, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=" + names[0], cwd=directory)
    alt_names = ",".join(["DNS:" + n for n in names] + ["IP:" + a for a in addresses])
    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=%s\n" % alt_names)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "3",
             "-extfile", "server.ext", "-out", "server.pem", cwd=directory)
    return Certs(os.path.join(directory, "ca.pem"), os.path.join(directory, "server.pem"),
                 os.path.join(directory, "server.key"))


def load_or_generate(directory):
    """The certificates in `directory`, made there first when missing."""
    certs = Certs(os.path.join(directory, "ca.pem"), os.path.join(directory, "server.pem"),
                  os.path.join(directory, "server.key"))
    if all(os.path.exists(p) for p in dataclasses.astuple(certs)):
        return certs
    return generate(directory)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: testca.py DIR")
    print(json.dumps(dataclasses.asdict(generate(sys.argv[1]))))
