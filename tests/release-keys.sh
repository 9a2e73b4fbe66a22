# shellcheck shell=bash
# Sourced by the release's tests: keys, certificates and a token made for a
# test, never ones kept anywhere, in its scratch folder ($scratch). What
# they set is for the test that sources them.
# shellcheck disable=SC2034,SC2154
# make_pki: in $scratch/pki, a CA and certificates that it issued, made for
# the test: for code signing (signing.pem, its key signing.key, also in PKCS#8
# and encrypted with the passphrase in the file pass), the same key's expired
# one, one for servers, one for Microsoft's individual code signing alone
# (individual.pem) and one for its commercial code signing and servers
# (commercial.pem), and a key of no certificate (other.key); chain.pem
# is the signing certificate and then the CA, ca-first.pem the other way.
# As an authority's: a root (root.pem), which issued an intermediate, which
# issued the signing key's certificate leaf.pem; authority-chain.pem is the
# leaf and the intermediate, without the root. And a stranger's self-signed
# certificate for code signing (stranger.pem, stranger.key).
# make_token: a SoftHSM2 token of the test's own (its settings and folder
# gone with the scratch folder), found by p11-kit's proxy, the default
# module, as every module the system registers is; its PIN in the file pin,
# that only its owner reads; $uri names the key on it, without the PIN.
make_pki() {
	pki=$scratch/pki
	mkdir "$pki"
	cat >"$pki/openssl.cnf" <<-'CONFIG'
		[req]
		distinguished_name = name
		prompt = no
		[name]
		CN = username test CA
		[ca]
		basicConstraints = critical, CA:true
		keyUsage = critical, keyCertSign
		[signing]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = codeSigning
		[server]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = serverAuth
		[individual]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = 1.3.6.1.4.1.311.2.1.21
		[commercial]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = 1.3.6.1.4.1.311.2.1.22, serverAuth
	CONFIG
	(cd "$pki" && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
		-config openssl.cnf -extensions ca &&
		openssl req -new -newkey rsa:2048 -nodes -keyout signing.key -out signing.csr \
			-subj '/CN=username test signer' &&
		openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
			-extfile openssl.cnf -extensions signing -out signing.pem &&
		faketime '2019-01-01 00:00:00' openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key \
			-CAcreateserial -days 365 -extfile openssl.cnf -extensions signing -out expired.pem &&
		openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
			-extfile openssl.cnf -extensions server -out server.pem &&
		for purpose in individual commercial; do
			openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
				-extfile openssl.cnf -extensions "$purpose" -out "$purpose.pem" || exit
		done &&
		openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key &&
		cat signing.pem ca.pem >chain.pem && cat ca.pem signing.pem >ca-first.pem &&
		openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
			-subj '/CN=username test root' -addext 'basicConstraints=critical,CA:true' \
			-addext 'keyUsage=critical,keyCertSign' &&
		openssl req -new -newkey rsa:2048 -nodes -keyout intermediate.key -out intermediate.csr \
			-subj '/CN=username test intermediate' &&
		openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 \
			-extfile openssl.cnf -extensions ca -out intermediate.pem &&
		openssl x509 -req -in signing.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 1 \
			-extfile openssl.cnf -extensions signing -out leaf.pem &&
		cat leaf.pem intermediate.pem >authority-chain.pem &&
		openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 1 \
			-subj '/CN=username test stranger' -addext 'keyUsage=critical,digitalSignature' \
			-addext 'extendedKeyUsage=codeSigning' &&
		openssl pkcs8 -topk8 -nocrypt -in signing.key -out signing.p8 &&
		(umask 077 && echo "a passphrase of the test's" >pass) &&
		openssl pkey -in signing.key -aes256 -passout file:pass -out encrypted.key &&
		chmod 600 stranger.key) >"$pki/log" 2>&1 ||
		{ cat "$pki/log"; fail "the test's certificates could not be made"; return 1; }
}
make_token() {
	[ -n "$(find /usr/lib -path '*/engines-3/pkcs11.so' 2>/dev/null)" ] ||
		{ echo "no OpenSSL pkcs11 engine (libengine-pkcs11-openssl)"; exit 77; }
	export SOFTHSM2_CONF=$scratch/softhsm2.conf
	mkdir "$scratch/tokens"
	printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$scratch/tokens" >"$SOFTHSM2_CONF"
	# A PIN that nothing else on the machine says, so that ps cannot show
	# it by chance.
	pin=pin-$RANDOM$RANDOM$RANDOM
	(umask 077 && printf '%s' "$pin" >"$pki/pin")
	# The one place it stands on a command line: the token's set-up.
	softhsm2-util --init-token --free --label username-test --pin "$pin" --so-pin 5678 >"$pki/log" 2>&1 &&
		softhsm2-util --import "$pki/signing.p8" --token username-test --label signing --id 01 --pin "$pin" \
			>"$pki/log" 2>&1 || { cat "$pki/log"; fail "the test's token could not be made"; return 1; }
	uri="pkcs11:token=username-test;object=signing;type=private;pin-source=file:$pki/pin"
}

# make_tsa: in $pki (make_pki's), RFC 3161 time-stamp authorities of the
# test's own: a root (tsa-root.pem), which issued the certificate for time
# stamping tsa.pem (its key tsa.key), and a stranger's self-signed one
# (tsa-stranger.pem, tsa-stranger.key); authorities.crt is the system's
# authorities with the test's roots (root.pem, tsa-root.pem) added, to be
# bound over them in a mount namespace of the test's. start_tsa NAME SIGNER
# then answers at ${NAME}_url, on the loopback, with stamps by SIGNER
# (openssl ts -reply behind an HTTP server of the test's), until the
# scratch folder goes; $closed_url is one where nothing answers.
make_tsa() {
	cat >"$pki/tsa.cnf" <<-CONFIG
		[tsa]
		default_tsa = authority
		[authority]
		serial = $pki/tsa-serial
		crypto_device = builtin
		signer_digest = sha256
		default_policy = 1.3.6.1.4.1.99999.1
		digests = sha1, sha256, sha384, sha512
		accuracy = secs:1
		ordering = yes
		tsa_name = no
		ess_cert_id_chain = no
		ess_cert_id_alg = sha256
		[root]
		basicConstraints = critical, CA:true
		keyUsage = critical, keyCertSign
		[stamping]
		basicConstraints = critical, CA:false
		keyUsage = critical, digitalSignature
		extendedKeyUsage = critical, timeStamping
	CONFIG
	echo 01 >"$pki/tsa-serial"
	(cd "$pki" && openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa-root.key -out tsa-root.pem -days 2 \
		-subj '/CN=username test time-stamp root' -config tsa.cnf -extensions root &&
		openssl req -new -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/CN=username test time-stamp authority' &&
		openssl x509 -req -in tsa.csr -CA tsa-root.pem -CAkey tsa-root.key -CAcreateserial -days 2 \
			-extfile tsa.cnf -extensions stamping -out tsa.pem &&
		openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa-stranger.key -out tsa-stranger.pem -days 2 \
			-subj '/CN=username test stranger time-stamp authority' -config tsa.cnf -extensions stamping &&
		{ [ ! -f /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt; } >authorities.crt &&
		cat root.pem tsa-root.pem >>authorities.crt) >"$pki/log" 2>&1 ||
		{ cat "$pki/log"; fail "the test's time-stamp authorities could not be made"; return 1; }
	cat >"$pki/tsa.py" <<-'PYTHON'
		import http.server, os, subprocess, sys, tempfile, time
		config, signer, key, port_file = sys.argv[1:5]
		class Authority(http.server.BaseHTTPRequestHandler):
		    def do_POST(self):
		        query = self.rfile.read(int(self.headers.get('Content-Length', 0)))
		        with tempfile.TemporaryDirectory(dir=os.path.dirname(port_file)) as folder:
		            with open(os.path.join(folder, 'query'), 'wb') as f:
		                f.write(query)
		            made = subprocess.run(['openssl', 'ts', '-reply', '-config', config, '-queryfile',
		                                   os.path.join(folder, 'query'), '-signer', signer, '-inkey', key,
		                                   '-chain', signer, '-out', os.path.join(folder, 'reply')],
		                                  capture_output=True).returncode == 0
		            reply = open(os.path.join(folder, 'reply'), 'rb').read() if made else b''
		        self.send_response(200 if made else 500)
		        self.send_header('Content-Type', 'application/timestamp-reply')
		        self.send_header('Content-Length', str(len(reply)))
		        self.end_headers()
		        self.wfile.write(reply)
		    def log_message(self, *arguments):
		        pass
		server = http.server.HTTPServer(('127.0.0.1', 0), Authority)
		server.timeout = 0.2
		with open(port_file + '.new', 'w') as f:
		    f.write(str(server.server_port))
		os.rename(port_file + '.new', port_file)
		# Until the test's scratch folder goes, and never more than an hour.
		ends = time.monotonic() + 3600
		while os.path.exists(port_file) and time.monotonic() < ends:
		    server.handle_request()
	PYTHON
	closed_url=http://127.0.0.1:$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
}
start_tsa() {
	local port_file=$pki/$1.port i
	/usr/bin/python3 "$pki/tsa.py" "$pki/tsa.cnf" "$pki/$2.pem" "$pki/$2.key" "$port_file" </dev/null >"$pki/$1.log" 2>&1 &
	# Its port, once it listens (a generous bound).
	for ((i = 0; i < 600; i++)); do [ ! -f "$port_file" ] || break; kill -0 "$!" 2>/dev/null || break; sleep 0.05; done
	[ -f "$port_file" ] || { cat "$pki/$1.log"; fail "the time-stamp authority $1 did not start"; return 1; }
	printf -v "$1_url" 'http://127.0.0.1:%s' "$(cat "$port_file")"
}

# make_gpg_keys: a keyring of the test's own (GNUPGHOME, its agent stopped
# with the scratch folder's removal, which the caller's trap must do), of
# RSA keys of 3072 bits, as every release key must be, but where a key of
# another kind is wanted or the key signs nothing. The release key, release@invalid, only certifies
# and signs with a subkey; an expired key of its user id, made first, comes
# first in gpg's list; $fingerprint is the release key's, $subkey its
# signing subkey's. Another key that signs, other@invalid. And, for the
# refusals, two keys of each of these user ids: certifying@invalid (the
# first only certifies), expired@invalid (the first has expired),
# two@invalid (both sign); and a key of each kind that some system could not
# check: ed25519@invalid, ecdsa@invalid (NIST P-256), dsa2048@invalid and
# rsa2048@invalid; the fingerprints that a KEYS of the test's
# would list, one a line, in $scratch/listed: the release key, stub@invalid's
# (which says it can sign, but whose signing subkey's secret is not here),
# the first of certifying and expired, both of two, and each of another
# kind. keys_listing then writes a KEYS's lines for them.
make_gpg_keys() {
	export GNUPGHOME=$scratch/gnupg
	mkdir -m 700 "$GNUPGHOME"
	key() { gpg --batch --yes --passphrase '' "$@" >/dev/null 2>&1; }
	key --faked-system-time 20200101T000000 --quick-gen-key "username release test <release@invalid>" rsa3072 sign 1d
	# Valid for a year: a release signs its RPMs at its commit's date, which
	# the release test puts ahead of the clock.
	key --quick-gen-key "username release test <release@invalid>" rsa3072 cert 1y
	fingerprint=$(gpg --with-colons --list-secret-keys release@invalid 2>/dev/null |
		awk -F: '$1 == "sec" { p = 1 } $1 == "fpr" && p { print $10; p = 0 }' | tail -n 1)
	key --quick-add-key "$fingerprint" rsa3072 sign 1y
	subkey=$(gpg --with-colons --list-secret-keys "$fingerprint" 2>/dev/null | awk -F: '$1 == "fpr" { print $10 }' | tail -n 1)
	key --quick-gen-key "username other test <other@invalid>" rsa3072 sign 1d
	# A key whose signing subkey's secret is not here (ssb#), as where it is
	# on a card: it still says that it can sign.
	key --quick-gen-key "username stub test <stub@invalid>" rsa3072 cert 1d
	local stub stub_subkey
	stub=$(gpg --with-colons --list-secret-keys stub@invalid 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
	key --quick-add-key "$stub" rsa3072 sign 1d
	stub_subkey=$(gpg --with-colons --list-secret-keys "$stub" 2>/dev/null | awk -F: '$1 == "fpr" { print $10 }' | tail -n 1)
	key --delete-secret-keys "$stub_subkey!"
	echo "$fingerprint" >"$scratch/listed"
	echo "$stub" >>"$scratch/listed"
	local who
	# (Where neither key of a user id signs anything, in the choice that
	# refuses them, they are quicker to make Ed25519 keys.)
	local kind
	for who in certifying expired two; do
		kind=rsa3072
		case $who in
		certifying) kind=ed25519 && key --quick-gen-key "username $who test <$who@invalid>" "$kind" cert 1d ;;
		expired) key --faked-system-time 20200101T000000 --quick-gen-key "username $who test <$who@invalid>" rsa3072 sign 1d &&
			kind=ed25519 ;;
		two) key --quick-gen-key "username $who test <$who@invalid>" rsa3072 sign 1d ;;
		esac
		key --quick-gen-key "username $who test <$who@invalid>" "$kind" sign 1d
		gpg --with-colons --list-secret-keys "$who@invalid" 2>/dev/null | awk -F: '$1 == "sec" { p = 1 } $1 == "fpr" && p { print $10; p = 0 }' |
			{ [ "$who" = two ] && cat || head -n 1; } >>"$scratch/listed"
	done
	for who in ed25519 ecdsa:nistp256 dsa2048 rsa2048; do
		key --quick-gen-key "username ${who%%:*} test <${who%%:*}@invalid>" "${who#*:}" sign 1d
		gpg --with-colons --list-secret-keys "${who%%:*}@invalid" 2>/dev/null |
			awk -F: '$1 == "fpr" { print $10; exit }' >>"$scratch/listed"
	done
	[ -n "$fingerprint" ] && [ -n "$subkey" ] && [ "$(wc -l <"$scratch/listed")" = 10 ] ||
		{ fail "the test's OpenPGP keys could not be made"; return 1; }
}
# keys_listing: a KEYS's lines for the fingerprints read, one a line: each
# with its public key, as gpg has it, below it.
keys_listing() {
	local listed
	while read -r listed; do
		echo "$listed the release test"
		gpg --armor --export "$listed"
	done
}
