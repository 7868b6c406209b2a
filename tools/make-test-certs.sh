#!/usr/bin/env bash
# Writes a throw-away certificate authority and a server certificate signed by it, for the
# mock management server in tests and demos:
#   OUTDIR/ca.crt ca.key server.crt server.key
# The server certificate names "localhost" and 127.0.0.1. Running it again on a directory that
# already holds a valid set (server certificate verifies against the CA and is valid for at
# least another day) changes nothing; otherwise the whole set is made afresh.
# Never use these keys for anything but local tests: they are unencrypted.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"

have_valid_set() {
    for f in ca.crt ca.key server.crt server.key; do
        [ -s "$out/$f" ] || return 1
    done
    openssl verify -CAfile "$out/ca.crt" "$out/server.crt" >/dev/null 2>&1 || return 1
    openssl x509 -in "$out/server.crt" -noout -checkend 86400 >/dev/null 2>&1 || return 1
    openssl x509 -in "$out/ca.crt" -noout -checkend 86400 >/dev/null 2>&1 || return 1
    # The key must belong to the certificate.
    [ "$(openssl x509 -in "$out/server.crt" -noout -pubkey)" = \
      "$(openssl pkey -in "$out/server.key" -pubout 2>/dev/null)" ] || return 1
}

if have_valid_set; then
    exit 0
fi

# Build in a private directory next to the target, then move into place, so a half-written
# set is never left behind.
work=$(mktemp -d "$out/.make-test-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077

cat >"$work/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = Zarn VDI Test CA
O = Zarn VDI tests
[ca_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF

cat >"$work/server.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
O = Zarn VDI tests
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 365 \
    -config "$work/ca.cnf" -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -sha256 \
    -config "$work/server.cnf" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -sha256 -days 365 \
    -CA "$work/ca.crt" -CAkey "$work/ca.key" -set_serial "0x$(openssl rand -hex 16)" \
    -extfile "$work/server.cnf" -extensions server_ext -out "$work/server.crt" 2>/dev/null

openssl verify -CAfile "$work/ca.crt" "$work/server.crt" >/dev/null
chmod 644 "$work/ca.crt" "$work/server.crt"
chmod 600 "$work/ca.key" "$work/server.key"
for f in ca.key ca.crt server.key server.crt; do
    mv -f "$work/$f" "$out/$f"
done
