"""qvrclusterauth."""

import ssl

KEYS = "/etc/Corval/ssl"
USAGE = "Usage: qvrclusterauth { -? | -H | -v |-k }\n"


def test_keys_are_made_once_and_only_when_asked(make_cluster):
    head = make_cluster().head

    def run(*words, user="root"):
        result = head.run("qvrclusterauth", *words, user=user, check=False)
        return result.returncode, result.stdout

    assert [run(), run("-k", "-k"), run("-x"), run("-k", "-?x")] == [(1, USAGE)] * 3 + [(0, USAGE)]
    assert run("-k", "-v")[0] == 0
    assert run("-k", user="alice") == (1, "qvrclusterauth: Cannot create /etc/Corval: Permission denied.\n")
    assert not head.path(KEYS).exists()

    assert run("-k") == (0, "")
    keys = head.path(KEYS)
    # This fails unless the certificate belongs to the key.
    ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER).load_cert_chain(keys / "certificate.pem", keys / "private_key.pem")
    assert {file.name: file.stat().st_mode & 0o777 for file in keys.iterdir()} == {
        "private_key.pem": 0o600, "public_key.pem": 0o644, "certificate.pem": 0o644, "authorized_keys": 0o755}

    key = (keys / "private_key.pem").read_text()
    assert run("-k")[0] == 1
    assert (keys / "private_key.pem").read_text() == key
    assert list(keys.parent.iterdir()) == [keys]
