#!/usr/bin/env python3
"""notestub: a stand-in note service for Ivy Notes, for tests and for trying the program without
an account. Standard library only; the TLS certificates are made with the `openssl` tool.

It serves, over HTTPS on 127.0.0.1:

  GET  /oauth?oauth_callback=URL         OAuth 1.0 temporary credentials (HMAC-SHA1 signed)
  GET  /OAuth.action?oauth_token=T       approves at once: 302 to URL?oauth_token=T&oauth_verifier=V
  GET  /oauth?oauth_verifier=V           (signed with the temporary token) the access token:
                                         oauth_token, oauth_token_secret (empty), edam_shard,
                                         edam_userId, edam_expires, edam_noteStoreUrl,
                                         edam_webApiUrlPrefix
  POST /edam/note/s1                     the note store, Thrift binary protocol over HTTP:
                                         listNotebooks, createNotebook, getNote, createNote,
                                         updateNote, deleteNote
  /_admin/...                            JSON test and inspection endpoints (below)

Every OAuth request is checked: consumer key, HMAC-SHA1 signature over the base string
"METHOD&pcen(https://host/path)&pcen(params)" (the base URL never carries the port), timestamp
within the allowed window, nonce never seen before, token and verifier known and unused. A
refusal is HTTP 401 (400 for a malformed request) with a text body naming the problem; for a bad
signature the body shows the base string the service expected.

Usage:
  python3 tools/notestub/notestub.py [--port 0] [--port-file F] [--ca-file F] [--state-dir DIR]
                                     [--consumer-key K] [--consumer-secret S] [--verbose]

  --port N            port to listen on; 0 (the default) takes any free port
  --port-file F       write the port there (atomically) once the service accepts connections
  --ca-file F         write the throwaway CA certificate (PEM) there; give it to the client as
                      `note_service_ca_file`
  --state-dir DIR     keep the certificates and the account (notebooks, notes, tokens) in DIR,
                      so that a restarted service still trusts the same CA and knows the same
                      tokens and notes (use a fixed --port too); without it all is in memory
  --consumer-key K    (default "ivynt") and --consumer-secret S (default "0123456789abcdef")

Trying `ivy note` by hand:
  python3 tools/notestub/notestub.py --port 8443 --ca-file /tmp/stub-ca.pem --state-dir /tmp/stub &
  ivy config note_service_host 127.0.0.1:8443
  ivy config note_service_ca_file /tmp/stub-ca.pem
  ivy config note_service_consumer_key ivynt
  ivy config note_service_consumer_secret 0123456789abcdef
  ivy note login      # prints the authorisation address and waits; in another shell:
  curl -s --cacert /tmp/stub-ca.pem -o /dev/null -w '%header{location}\\n' 'ADDRESS'
                      # and paste the callback address it prints into ivy

Admin endpoints (JSON bodies and answers):
  GET    /_admin/state                   everything: notebooks, notes, tokens, injections
  GET    /_admin/notebooks               notebooks
  POST   /_admin/notebooks               {"name": N, "default": false} adds a notebook
  GET    /_admin/notes                   notes (guid, title, content, notebookGuid, created,
                                         updated, deleted, active, usn, fieldIds)
  GET    /_admin/notes/GUID              one note, with "rawFields" {id: {"type", "raw" base64}}
  POST   /_admin/notes                   {"title", "content", "notebookGuid", "rawFields"} inserts
                                         a note as given (no checks), extra raw fields included
  PATCH  /_admin/notes/GUID              {"title", "content"} edits on the service side (new USN
                                         and `updated`; no checks, so bad content can be planted)
  POST   /_admin/notes/GUID/trash        moves the note to the trash; .../restore takes it back
  DELETE /_admin/notes/GUID              expunges the note (it is then not found)
  POST   /_admin/token                   mints an authentication token without the OAuth dance
  POST   /_admin/tokens/expire           {"token": T} or all: later calls fail AUTH_EXPIRED (9)
  POST   /_admin/tokens/revoke           {"token": T} or all: later calls fail INVALID_AUTH (8)
  POST   /_admin/inject                  queues a fault (below); GET lists, DELETE clears them
  POST   /_admin/config                  {"empty_temporary_secret": bool, "timestamp_window": s}
  GET    /_admin/log                     the recent requests; DELETE clears the log
  POST   /_admin/reset                   forgets every notebook, note, token, fault and log entry
  POST   /_admin/shutdown                stops the service

Faults: {"target": T, "fault": F, "times": 1, ...} where T is "oauth" (either /oauth request),
"request_token", "access_token", "authorize", "note_store" (any call) or a call name such as
"getNote", and F is one of
  "status"      answer HTTP "status" (default 500) with "body"
  "close"       close the connection without an answer
  "delay"       wait "seconds", then answer normally
  "omit"        (oauth) leave the answer parameters named in "names" out
  "set"         (oauth) add or replace the answer parameters in "params"
  "deny"        (authorize) redirect back without a verifier
  "no_result"   (note store) a reply whose result struct is empty
  "user_exception" / "system_exception" ("errorCode", "parameter"/"message") /
  "not_found" ("identifier", "key") / "application_exception" ("type", "message")
  "strict_reply" the normal answer with a strict (versioned) message header
  "bad_version" a reply with a strict header of an unknown protocol version
  "truncate"    the normal answer cut to "bytes" bytes (default: half)
"""

import argparse
import base64
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Run from the source tree: leave no __pycache__ behind in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import notestore  # noqa: E402
import oauth1  # noqa: E402
import thriftwire as tw  # noqa: E402
from notestore import Note  # noqa: E402

NOTE_STORE_PREFIX = '/edam/note/'
MAX_BODY = 64 * 1024 * 1024


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=directory, prefix='.tmp-')
    try:
        with os.fdopen(fd, 'wb') as out:
            out.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# --- certificates ----------------------------------------------------------------------------

CA_CONFIG = """[req]
distinguished_name = dn
prompt = no
x509_extensions = v3_ca
[dn]
CN = Ivy Notes stand-in note service CA
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""

SERVER_CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
[v3_srv]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
"""


def make_certificates(directory):
    """A throwaway CA and a server certificate for 127.0.0.1 and localhost signed by it.
    Returns (ca.pem, server.pem, server.key); existing files in ``directory`` are reused."""
    ca_pem, cert, key = (os.path.join(directory, n) for n in ('ca.pem', 'server.pem', 'server.key'))
    if all(os.path.exists(p) for p in (ca_pem, cert, key)):
        return ca_pem, cert, key
    os.makedirs(directory, exist_ok=True)
    work = tempfile.mkdtemp(dir=directory, prefix='.openssl-')
    try:
        def path(name):
            return os.path.join(work, name)

        for name, text in (('ca.cnf', CA_CONFIG), ('server.cnf', SERVER_CONFIG)):
            with open(path(name), 'w') as out:
                out.write(text)
        key_options = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
        steps = [
            ['req', '-x509', *key_options, '-keyout', path('ca.key'), '-out', path('ca.pem'),
             '-days', '3650', '-config', path('ca.cnf')],
            ['req', '-new', *key_options, '-keyout', path('server.key'),
             '-out', path('server.csr'), '-config', path('server.cnf')],
            ['x509', '-req', '-in', path('server.csr'), '-CA', path('ca.pem'),
             '-CAkey', path('ca.key'), '-set_serial', '0x' + secrets.token_hex(8),
             '-days', '825', '-out', path('server.pem'),
             '-extfile', path('server.cnf'), '-extensions', 'v3_srv'],
        ]
        env = dict(os.environ, OPENSSL_CONF=path('ca.cnf'))
        for step in steps:
            done = subprocess.run(['openssl', *step], capture_output=True, env=env)
            if done.returncode != 0:
                raise RuntimeError('openssl %s failed: %s'
                                   % (step[0], done.stderr.decode(errors='replace')))
        for name in ('ca.pem', 'server.pem', 'server.key'):
            os.replace(path(name), os.path.join(directory, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ca_pem, cert, key


# --- OAuth -----------------------------------------------------------------------------------

class OAuthProblem(Exception):
    def __init__(self, status, problem, advice):
        super().__init__('%s: %s' % (problem, advice))
        self.status = status
        self.problem = problem
        self.advice = advice


class OAuthProvider:
    """The three OAuth legs. Callers hold the service lock."""

    def __init__(self, account, consumer_key, consumer_secret):
        self.account = account
        self.consumer_key = consumer_key
        self.consumer_secret = consumer_secret
        self.empty_temporary_secret = False
        self.timestamp_window = 15 * 60
        self.reset()

    def reset(self):
        self.temporary = {}   # token -> {secret, callback, verifier, state}
        self.nonces = set()

    def verify(self, method, url, header_params, query_params, body_params, token_secret=None,
               forbidden=()):
        """Checks one signed request; returns its OAuth parameters as a dict.
        ``token_secret`` maps a token to its secret (None: unknown token); ``forbidden`` names
        protocol parameters this leg must not carry."""
        if header_params is None:
            header_params = []
        protocol = {}
        for name, value in header_params + query_params + body_params:
            if name.startswith('oauth_'):
                if name in protocol:
                    raise OAuthProblem(400, 'parameter_rejected',
                                       'the protocol parameter %s is given twice' % name)
                protocol[name] = value
        for name in ('oauth_consumer_key', 'oauth_signature', 'oauth_signature_method',
                     'oauth_timestamp', 'oauth_nonce'):
            if name not in protocol:
                raise OAuthProblem(400, 'parameter_absent', 'the request lacks %s' % name)
        for name in forbidden:
            if name in protocol:
                raise OAuthProblem(400, 'parameter_rejected',
                                   'this request must not carry %s' % name)
        if protocol['oauth_signature_method'] != 'HMAC-SHA1':
            raise OAuthProblem(400, 'signature_method_rejected',
                               'only HMAC-SHA1 is accepted, not %r'
                               % protocol['oauth_signature_method'])
        if protocol.get('oauth_version', '1.0') != '1.0':
            raise OAuthProblem(400, 'version_rejected', 'oauth_version must be 1.0')
        if protocol['oauth_consumer_key'] != self.consumer_key:
            raise OAuthProblem(401, 'consumer_key_unknown',
                               'unknown consumer key %r' % protocol['oauth_consumer_key'])
        stamp = protocol['oauth_timestamp']
        if not stamp.isdigit() or abs(int(stamp) - time.time()) > self.timestamp_window:
            raise OAuthProblem(401, 'timestamp_refused',
                               'timestamp %r is not within %d s of the service clock (%d)'
                               % (stamp, self.timestamp_window, int(time.time())))
        secret = ''
        token = protocol.get('oauth_token')
        if token is not None:
            secret = token_secret(token) if token_secret else None
            if secret is None:
                raise OAuthProblem(401, 'token_rejected', 'unknown or used token %r' % token)
        params = [(n, v) for n, v in header_params if n != 'realm'] + query_params + body_params
        base = oauth1.signature_base_string(method, url, params)
        expected = oauth1.sign(base, self.consumer_secret, secret)
        if not secrets.compare_digest(expected.encode(), protocol['oauth_signature'].encode()):
            raise OAuthProblem(401, 'signature_invalid',
                               'the signature does not match; the service signed this base '
                               'string:\n%s\nwith the key "%s&%s"'
                               % (base, oauth1.pcen(self.consumer_secret),
                                  '<token secret>' if secret else ''))
        nonce_key = (protocol['oauth_nonce'], stamp, token)
        if nonce_key in self.nonces:
            raise OAuthProblem(401, 'nonce_used',
                               'nonce %r was already used' % protocol['oauth_nonce'])
        self.nonces.add(nonce_key)
        return protocol

    def request_token(self, protocol):
        if 'oauth_token' in protocol:
            raise OAuthProblem(400, 'parameter_rejected',
                               'a temporary-credential request carries no oauth_token')
        callback = protocol.get('oauth_callback')
        if not callback:
            raise OAuthProblem(400, 'parameter_absent', 'the request lacks oauth_callback')
        if callback != 'oob' and not urllib.parse.urlsplit(callback).scheme:
            raise OAuthProblem(400, 'parameter_rejected', 'oauth_callback is not an absolute URI')
        token = '%s.%x.%s' % (self.consumer_key, int(time.time() * 1000), secrets.token_hex(16))
        secret = '' if self.empty_temporary_secret else secrets.token_hex(16)
        self.temporary[token] = {'secret': secret, 'callback': callback, 'verifier': None,
                                 'state': 'issued'}
        return [('oauth_token', token), ('oauth_token_secret', secret),
                ('oauth_callback_confirmed', 'true')]

    def temporary_secret(self, token):
        entry = self.temporary.get(token)
        if entry is None or entry['state'] == 'used':
            return None
        return entry['secret']

    def authorize(self, token, deny=False):
        """The callback URL the browser is sent to after the user approved (or denied)."""
        entry = self.temporary.get(token)
        if entry is None or entry['state'] == 'used':
            raise OAuthProblem(401, 'token_rejected', 'unknown or used token %r' % token)
        query = [('oauth_token', token)]
        if not deny:
            if entry['verifier'] is None:
                entry['verifier'] = secrets.token_hex(16)
            entry['state'] = 'authorized'
            query.append(('oauth_verifier', entry['verifier']))
        callback = entry['callback']
        text = '&'.join('%s=%s' % (oauth1.pcen(k), oauth1.pcen(v)) for k, v in query)
        if callback == 'oob':
            return None, text
        return callback + ('&' if '?' in callback else '?') + text, text

    def access_token(self, protocol, store_url, web_prefix):
        if 'oauth_callback' in protocol:
            raise OAuthProblem(400, 'parameter_rejected',
                               'an access-token request carries no oauth_callback')
        token = protocol.get('oauth_token')
        if token is None:
            raise OAuthProblem(400, 'parameter_absent', 'the request lacks oauth_token')
        entry = self.temporary.get(token)
        verifier = protocol.get('oauth_verifier')
        if verifier is None:
            raise OAuthProblem(400, 'parameter_absent', 'the request lacks oauth_verifier')
        if entry['state'] != 'authorized' or not secrets.compare_digest(
                (entry['verifier'] or '').encode(), verifier.encode()):
            raise OAuthProblem(401, 'verifier_invalid',
                               'the verifier does not belong to an approved token')
        entry['state'] = 'used'
        auth_token = self.account.new_token()
        self.account.changed()
        expires = int(time.time() * 1000) + 365 * 24 * 3600 * 1000
        return [('oauth_token', auth_token), ('oauth_token_secret', ''),
                ('edam_shard', self.account.SHARD), ('edam_userId', str(self.account.USER_ID)),
                ('edam_expires', str(expires)), ('edam_noteStoreUrl', store_url),
                ('edam_webApiUrlPrefix', web_prefix)]


def form_encode(pairs):
    return '&'.join('%s=%s' % (oauth1.pcen(k), oauth1.pcen(v)) for k, v in pairs)


# --- the service -----------------------------------------------------------------------------

class Service:
    """The account, the OAuth provider, the queued faults and the request log."""

    def __init__(self, consumer_key, consumer_secret, state_file=None):
        self.account = notestore.Account()
        self.lock = self.account.lock
        self.oauth = OAuthProvider(self.account, consumer_key, consumer_secret)
        self.injections = []
        self.log = []
        self.port = 0
        self.state_file = state_file
        if state_file and os.path.exists(state_file):
            with open(state_file, 'rb') as source:
                self.account.load_json(json.load(source)['account'])
        self.account.on_change = self.save

    def save(self):
        if self.state_file:
            data = json.dumps({'account': self.account.to_json()}, indent=1).encode()
            write_atomically(self.state_file, data)

    def reset(self):
        with self.lock:
            self.account.reset()
            self.oauth.reset()
            self.injections.clear()
            self.log.clear()
            self.save()

    def take_fault(self, *targets):
        """The first queued fault aimed at one of ``targets``, used up by one request."""
        with self.lock:
            for fault in self.injections:
                if fault.get('target') in targets:
                    fault['times'] = fault.get('times', 1) - 1
                    if fault['times'] <= 0:
                        self.injections.remove(fault)
                    return fault
        return None

    def record(self, entry):
        with self.lock:
            self.log.append(entry)
            del self.log[:-500]


def note_json(note, raw=False):
    def text(fid):
        return note.text(fid)

    content_hash = note.get(notestore.N_CONTENT_HASH)
    result = {
        'guid': text(notestore.N_GUID), 'title': text(notestore.N_TITLE),
        'content': text(notestore.N_CONTENT), 'notebookGuid': text(notestore.N_NOTEBOOK_GUID),
        'created': note.get(notestore.N_CREATED), 'updated': note.get(notestore.N_UPDATED),
        'deleted': note.get(notestore.N_DELETED), 'active': note.get(notestore.N_ACTIVE),
        'usn': note.get(notestore.N_USN),
        'contentHash': content_hash.hex() if content_hash is not None else None,
        'contentLength': note.get(notestore.N_CONTENT_LENGTH),
        'fieldIds': sorted(note.fields),
    }
    if raw:
        result['rawFields'] = note.to_json()
    return result


def notebook_json(guid, nb):
    return {'guid': guid, 'name': nb['name'], 'usn': nb['usn'], 'defaultNotebook': nb['default'],
            'serviceCreated': nb['created'], 'serviceUpdated': nb['updated'], 'stack': nb['stack']}


class HttpError(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'notestub/1'
    timeout = 60

    # TLS is set up here, on the request's own thread, so a slow or failing handshake never
    # holds up the accepting loop.
    def setup(self):
        self.request.settimeout(self.timeout)
        # Headers and body leave as separate writes: without this each answer would wait for
        # the client's delayed acknowledgement.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request = self.server.ssl_context.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            try:
                self.request.close()
            except OSError:
                pass

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write('notestub: %s %s\n' % (self.address_string(), fmt % args))

    @property
    def service(self):
        return self.server.service

    # --- plumbing ----------------------------------------------------------------------------

    def read_body(self):
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
                if len(body) > MAX_BODY:
                    raise HttpError(413, 'body too large')
        try:
            length = int(self.headers.get('Content-Length') or 0)
        except ValueError:
            raise HttpError(400, 'unreadable Content-Length\n')
        if length < 0 or length > MAX_BODY:
            raise HttpError(413, 'body too large')
        return self.rfile.read(length) if length else b''

    def answer(self, status, body=b'', content_type='text/plain; charset=utf-8', headers=()):
        if isinstance(body, str):
            body = body.encode('utf-8')
        self.send_response(status)
        if body or status not in (204, 304):
            self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)
        self.last_status = status

    def answer_json(self, status, value):
        self.answer(status, json.dumps(value, indent=1) + '\n', 'application/json')

    def public_host(self):
        """host:port for the URLs handed to the client, as the client addressed the service."""
        host = (self.headers.get('Host') or '').strip().lower()
        name = host.rsplit(':', 1)[0] if ':' in host else host
        if name in ('127.0.0.1', 'localhost'):
            return '%s:%d' % (name, self.service.port)
        return '127.0.0.1:%d' % self.service.port

    def apply_common_fault(self, fault):
        """Faults every endpoint knows. True when the request has been answered (or dropped)."""
        if fault is None:
            return False
        kind = fault.get('fault')
        if kind == 'delay':
            time.sleep(float(fault.get('seconds', 1)))
            return False
        if kind == 'status':
            self.answer(int(fault.get('status', 500)), fault.get('body', 'injected failure\n'))
            return True
        if kind == 'close':
            self.close_connection = True
            self.last_status = 0
            return True
        return False

    def dispatch(self):
        self.last_status = None
        entry = {'time': time.time(), 'method': self.command, 'path': self.path}
        try:
            # Read every body first, so an early refusal never leaves part of it in the
            # connection to be taken for the next request.
            try:
                self.body = self.read_body()
            except HttpError:
                self.close_connection = True
                raise
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            if path.startswith('/_admin/') or path == '/_admin':
                self.admin(path, url.query)
            elif path == '/oauth':
                self.oauth(url.query, entry)
            elif path == '/OAuth.action':
                self.authorize(url.query, entry)
            elif path.startswith(NOTE_STORE_PREFIX):
                self.note_store(path, entry)
            else:
                raise HttpError(404, 'no such endpoint: %s\n' % path)
        except HttpError as error:
            self.answer(error.status, error.text)
        except OAuthProblem as problem:
            entry['problem'] = problem.problem
            self.answer(problem.status,
                        'oauth_problem=%s\n%s\n' % (problem.problem, problem.advice))
        except (ConnectionError, ssl.SSLError, TimeoutError):
            self.close_connection = True
        except Exception as error:  # a fault of the stand-in itself: say so, keep serving
            traceback.print_exc()
            if self.last_status is None:
                self.answer(500, 'notestub internal error: %r\n' % error)
        entry['status'] = self.last_status
        if not self.path.startswith('/_admin'):
            self.service.record(entry)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = dispatch

    # --- OAuth -------------------------------------------------------------------------------

    def oauth(self, query, entry):
        if self.command not in ('GET', 'POST'):
            raise HttpError(405, 'use GET or POST\n')
        body = self.body
        query_params = oauth1.parse_form(query)
        body_params = []
        content_type = self.headers.get('Content-Type', '').split(';')[0].strip().lower()
        if body and content_type == 'application/x-www-form-urlencoded':
            body_params = oauth1.parse_form(body.decode('utf-8', 'replace'))
        try:
            header_params = oauth1.parse_authorization(self.headers.get('Authorization'))
        except ValueError as error:
            raise OAuthProblem(400, 'parameter_rejected',
                               'unreadable Authorization header: %s' % error)
        names = {n for n, _ in (header_params or []) + query_params + body_params}
        leg = 'access_token' if 'oauth_verifier' in names else 'request_token'
        entry['oauth'] = leg
        fault = self.service.take_fault('oauth', leg)
        if self.apply_common_fault(fault):
            return
        url = oauth1.base_url('https', self.headers.get('Host') or '127.0.0.1', self.path_only())
        with self.service.lock:
            provider = self.service.oauth
            protocol = provider.verify(self.command, url, header_params, query_params,
                                       body_params, provider.temporary_secret,
                                       forbidden=('oauth_token',) if leg == 'request_token'
                                       else ('oauth_callback',))
            if leg == 'request_token':
                pairs = provider.request_token(protocol)
            else:
                host = self.public_host()
                pairs = provider.access_token(
                    protocol, 'https://%s%s%s' % (host, NOTE_STORE_PREFIX,
                                                  self.service.account.SHARD),
                    'https://%s/shard/%s/' % (host, self.service.account.SHARD))
        if fault and fault.get('fault') == 'omit':
            omitted = set(fault.get('names', []))
            pairs = [(k, v) for k, v in pairs if k not in omitted]
        if fault and fault.get('fault') == 'set':
            extra = fault.get('params', {})
            pairs = [(k, v) for k, v in pairs if k not in extra] + list(extra.items())
        self.answer(200, form_encode(pairs), 'application/x-www-form-urlencoded')

    def path_only(self):
        return urllib.parse.urlsplit(self.path).path

    def authorize(self, query, entry):
        entry['oauth'] = 'authorize'
        params = dict(oauth1.parse_form(query))
        fault = self.service.take_fault('authorize')
        if self.apply_common_fault(fault):
            return
        token = params.get('oauth_token')
        if not token:
            raise HttpError(400, 'the address lacks oauth_token\n')
        with self.service.lock:
            location, text = self.service.oauth.authorize(
                token, deny=bool(fault and fault.get('fault') == 'deny'))
        if location is None:
            self.answer(200, 'Access granted. Give this to the application: %s\n' % text)
        else:
            self.answer(302, 'Access granted; back to %s\n' % location,
                        headers=[('Location', location)])

    # --- note store --------------------------------------------------------------------------

    def note_store(self, path, entry):
        if self.command != 'POST':
            raise HttpError(405, 'the note store takes POST\n')
        if path != NOTE_STORE_PREFIX + self.service.account.SHARD:
            raise HttpError(404, 'no such shard: %s\n' % path)
        content_type = self.headers.get('Content-Type', '').split(';')[0].strip().lower()
        if content_type != 'application/x-thrift':
            raise HttpError(415, 'Content-Type must be application/x-thrift, not %r\n'
                            % content_type)
        body = self.body
        entry['userAgent'] = self.headers.get('User-Agent')
        entry['accept'] = self.headers.get('Accept')
        try:
            reader = tw.Reader(body)
            message = reader.read_message_begin()
            args = {}
            for field in reader.read_struct_raw():
                args[field.fid] = field
            if reader.remaining():
                raise tw.DecodeError('%d stray bytes after the call' % reader.remaining())
        except tw.DecodeError as error:
            raise HttpError(400, 'undecodable Thrift message: %s\n' % error)
        entry.update(call=message.name, seqid=message.seqid, strictHeader=message.strict)
        fault = self.service.take_fault('note_store', message.name)
        if self.apply_common_fault(fault):
            return
        if message.mtype != tw.CALL:
            reply = self.application_exception(message, tw.APP_INVALID_MESSAGE_TYPE,
                                               'message type %d is not a call' % message.mtype)
        elif message.name not in notestore.CALLS:
            reply = self.application_exception(message, tw.APP_UNKNOWN_METHOD,
                                               "Invalid method name: '%s'" % message.name)
        else:
            reply = self.run_call(message, args, fault, entry)
        self.answer(200, reply, 'application/x-thrift')

    @staticmethod
    def application_exception(message, kind, text):
        return tw.encode_message(message.name, tw.EXCEPTION, message.seqid,
                                 {1: (tw.STRING, text), 2: (tw.I32, kind)})

    def run_call(self, message, args, fault, entry):
        kind = fault.get('fault') if fault else None
        writer = tw.Writer()
        if kind == 'application_exception':
            return self.application_exception(message, int(fault.get('type', tw.APP_UNKNOWN)),
                                              fault.get('message', 'injected'))
        if kind == 'bad_version':
            writer.out += (0x80020000 | tw.REPLY).to_bytes(4, 'big')
            writer.write_binary(message.name)
            writer.write_i32(message.seqid)
            writer.write_stop()
            return writer.getvalue()
        writer.write_message_begin(message.name, tw.REPLY, message.seqid,
                                   strict=kind == 'strict_reply')
        injected = {
            'user_exception': lambda: notestore.user_exception(
                int(fault.get('errorCode', notestore.INTERNAL_ERROR)), fault.get('parameter')),
            'system_exception': lambda: notestore.system_exception(
                int(fault.get('errorCode', notestore.INTERNAL_ERROR)), fault.get('message')),
            'not_found': lambda: notestore.not_found(fault.get('identifier', 'Note.guid'),
                                                     fault.get('key')),
        }
        if kind == 'no_result':
            writer.write_stop()
        elif kind in injected:
            error = injected[kind]()
            writer.write_field_header(error.result_fid, tw.STRUCT)
            writer.write_struct(error.fields)
            writer.write_stop()
        else:
            try:
                with self.service.lock:
                    ttype, value = self.service.account.call(message.name, args)
                writer.write_field_header(0, ttype)
                if ttype == tw.STRUCT and isinstance(value, list):
                    writer.write_struct_raw(value)
                else:
                    writer.write_value(ttype, value)
            except notestore.EdamError as error:
                entry['exception'] = str(error)
                writer.write_field_header(error.result_fid, tw.STRUCT)
                writer.write_struct(error.fields)
            except tw.DecodeError as error:
                raise HttpError(400, 'undecodable argument: %s\n' % error)
            writer.write_stop()
        reply = writer.getvalue()
        if kind == 'truncate':
            reply = reply[:int(fault.get('bytes', len(reply) // 2))]
        return reply

    # --- admin -------------------------------------------------------------------------------

    def admin(self, path, query):
        body = self.body
        try:
            data = json.loads(body) if body.strip() else {}
        except ValueError:
            raise HttpError(400, 'the body is not JSON\n')
        if not isinstance(data, dict):
            raise HttpError(400, 'the body must be a JSON object\n')
        parts = [p for p in path.split('/') if p][1:]
        method = self.command
        service = self.service
        account = service.account
        with service.lock:
            status, value = self.admin_route(method, parts, data, query, service, account)
        self.answer_json(status, value)
        if parts == ['shutdown']:
            threading.Thread(target=self.server.shutdown, daemon=True).start()

    def admin_route(self, method, parts, data, query, service, account):
        route = (method, parts[0] if parts else '', len(parts))
        if route == ('GET', 'state', 1):
            return 200, {
                'port': service.port, 'consumerKey': service.oauth.consumer_key,
                'consumerSecret': service.oauth.consumer_secret, 'usn': account.usn,
                'noteStoreUrl': 'https://127.0.0.1:%d%s%s' % (service.port, NOTE_STORE_PREFIX,
                                                              account.SHARD),
                'notebooks': [notebook_json(g, nb) for g, nb in account.notebooks.items()],
                'notes': [note_json(n) for n in account.notes.values()],
                'tokens': [{'token': t, 'state': e['state']} for t, e in account.tokens.items()],
                'injections': service.injections}
        if route == ('GET', 'notebooks', 1):
            return 200, [notebook_json(g, nb) for g, nb in account.notebooks.items()]
        if route == ('POST', 'notebooks', 1):
            name = data.get('name')
            if not isinstance(name, str) or not name:
                raise HttpError(400, 'a notebook needs a "name"\n')
            if data.get('default'):
                for nb in account.notebooks.values():
                    nb['default'] = False
            guid = account.add_notebook(name, default=bool(data.get('default')),
                                        stack=data.get('stack'))
            account.changed()
            return 201, notebook_json(guid, account.notebooks[guid])
        if route == ('GET', 'notes', 1):
            raw = 'raw=1' in query.split('&')
            return 200, [note_json(n, raw) for n in account.notes.values()]
        if route == ('POST', 'notes', 1):
            return 201, note_json(self.admin_insert_note(data, account), raw=True)
        if parts[:1] == ['notes'] and len(parts) >= 2:
            note = account.notes.get(parts[1])
            if note is None:
                raise HttpError(404, 'no note %s\n' % parts[1])
            if method == 'GET' and len(parts) == 2:
                return 200, note_json(note, raw=True)
            if method in ('PATCH', 'PUT', 'POST') and len(parts) == 2:
                for key, fid in (('title', notestore.N_TITLE), ('content', notestore.N_CONTENT)):
                    if key in data:
                        value = data[key]
                        note.set(fid, value.encode('utf-8') if value is not None else None)
                        if fid == notestore.N_CONTENT and value is not None:
                            account.set_content_fields(note, value.encode('utf-8'))
                account.touch_note(note)
                account.changed()
                return 200, note_json(note, raw=True)
            if method == 'POST' and parts[2:] == ['trash']:
                account.trash_note(note)
                account.changed()
                return 200, note_json(note, raw=True)
            if method == 'POST' and parts[2:] == ['restore']:
                account.restore_note(note)
                account.changed()
                return 200, note_json(note, raw=True)
            if method == 'DELETE' and len(parts) == 2:
                del account.notes[parts[1]]
                account.changed()
                return 200, {'expunged': parts[1]}
        if route == ('POST', 'token', 1):
            token = account.new_token()
            account.changed()
            host = '127.0.0.1:%d' % service.port
            return 200, {'authenticationToken': token, 'userId': str(account.USER_ID),
                         'noteStoreUrl': 'https://%s%s%s' % (host, NOTE_STORE_PREFIX,
                                                             account.SHARD),
                         'webApiUrlPrefix': 'https://%s/shard/%s/' % (host, account.SHARD)}
        if method == 'POST' and parts[:1] == ['tokens'] and len(parts) == 2 \
                and parts[1] in ('expire', 'revoke'):
            state = 'expired' if parts[1] == 'expire' else 'revoked'
            chosen = [data['token']] if 'token' in data else list(account.tokens)
            for token in chosen:
                if token in account.tokens:
                    account.tokens[token]['state'] = state
            account.changed()
            return 200, {'tokens': chosen, 'state': state}
        if parts == ['inject']:
            if method == 'GET':
                return 200, service.injections
            if method == 'DELETE':
                service.injections.clear()
                return 200, []
            if method == 'POST':
                if 'target' not in data or 'fault' not in data:
                    raise HttpError(400, 'a fault needs "target" and "fault"\n')
                fault = dict(data)
                fault.setdefault('times', 1)
                service.injections.append(fault)
                return 201, service.injections
        if route == ('POST', 'config', 1):
            if 'empty_temporary_secret' in data:
                service.oauth.empty_temporary_secret = bool(data['empty_temporary_secret'])
            if 'timestamp_window' in data:
                service.oauth.timestamp_window = float(data['timestamp_window'])
            return 200, {'empty_temporary_secret': service.oauth.empty_temporary_secret,
                         'timestamp_window': service.oauth.timestamp_window}
        if route == ('GET', 'log', 1):
            return 200, service.log
        if route == ('DELETE', 'log', 1):
            service.log.clear()
            return 200, []
        if route == ('POST', 'reset', 1):
            service.reset()
            return 200, {'reset': True}
        if route == ('POST', 'shutdown', 1):
            return 200, {'shutdown': True}
        raise HttpError(404, 'no admin endpoint %s /_admin/%s\n' % (method, '/'.join(parts)))

    @staticmethod
    def admin_insert_note(data, account):
        note = Note()
        for key, fid in (('title', notestore.N_TITLE), ('content', notestore.N_CONTENT),
                         ('notebookGuid', notestore.N_NOTEBOOK_GUID)):
            if data.get(key) is not None:
                note.set(fid, data[key].encode('utf-8'))
        raw_fields = data.get('rawFields') or {}
        try:
            for fid, field in raw_fields.items():
                raw = base64.b64decode(field['raw'], validate=True)
                ttype = int(field['type'])
                tw.decode_value(ttype, raw)
                note.fields[int(fid)] = tw.RawField(int(fid), ttype, raw)
        except (KeyError, ValueError, TypeError, tw.DecodeError) as error:
            raise HttpError(400, 'bad rawFields: %s\n' % error)
        guid = account.insert_note(note, created=data.get('created'))
        account.changed()
        return account.notes[guid]


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError)):
            if self.verbose:
                sys.stderr.write('notestub: %s: %s\n' % (client_address[0], error))
            return
        super().handle_error(request, client_address)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog='notestub.py', description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--port-file')
    parser.add_argument('--ca-file')
    parser.add_argument('--state-dir')
    parser.add_argument('--consumer-key', default='ivynt')
    parser.add_argument('--consumer-secret', default='0123456789abcdef')
    parser.add_argument('--verbose', action='store_true', help='log every request to stderr')
    options = parser.parse_args(argv)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    cert_dir = None
    state_file = None
    if options.state_dir:
        os.makedirs(options.state_dir, exist_ok=True)
        tls_dir = os.path.join(options.state_dir, 'tls')
        state_file = os.path.join(options.state_dir, 'state.json')
    else:
        cert_dir = tempfile.mkdtemp(prefix='notestub-')
        tls_dir = cert_dir
    try:
        ca_pem, cert, key = make_certificates(tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(['http/1.1'])

        service = Service(options.consumer_key, options.consumer_secret, state_file)
        server = Server(('127.0.0.1', options.port), Handler)
        server.ssl_context = context
        server.service = service
        server.verbose = options.verbose
        service.port = server.server_address[1]
        if options.ca_file:
            with open(ca_pem, 'rb') as source:
                write_atomically(options.ca_file, source.read())
        if options.port_file:
            write_atomically(options.port_file, b'%d\n' % service.port)
        print('notestub: https://127.0.0.1:%d/ consumer key %s secret %s, CA %s'
              % (service.port, options.consumer_key, options.consumer_secret,
                 options.ca_file or ca_pem), flush=True)
        try:
            server.serve_forever(poll_interval=0.2)
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()
    finally:
        if cert_dir:
            shutil.rmtree(cert_dir, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
