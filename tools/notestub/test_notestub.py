"""Tests of the stand-in note service: its Thrift codec, its OAuth signature checks and the
service itself, run as a real process over HTTPS exactly as the client meets it.

    cd tools/notestub && python3 -m unittest test_notestub
"""

import base64
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import uuid

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import notestub  # noqa: E402
import oauth1  # noqa: E402
import thriftwire as tw  # noqa: E402
from thriftwire import STRING, STRUCT, LIST, I32, I64, BOOL, Struct, TList, TMap  # noqa: E402

KEY, SECRET = 'ivynt', '0123456789abcdef'
ENML = ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE en-note SYSTEM '
        '"http://xml.evernote.com/pub/enml2.dtd"><en-note><ul><li>one</li></ul></en-note>')


# --- codec -----------------------------------------------------------------------------------

class CodecTest(unittest.TestCase):
    def test_every_type_round_trips(self):
        fields = Struct({
            1: (tw.BOOL, True), 2: (tw.BYTE, -5), 3: (tw.I16, -300), 4: (tw.I32, -70000),
            5: (tw.I64, -(1 << 40)), 6: (tw.DOUBLE, 2.5), 7: (STRING, 'é'.encode()),
            8: (STRUCT, Struct({1: (STRING, b'x')})),
            9: (LIST, TList(STRING, [b'a', b'b'])), 10: (tw.SET, TList(I32, [1, 2])),
            11: (tw.MAP, TMap(STRING, I64, [(b'k', 7)]))})
        for strict in (False, True):
            body = tw.encode_message('getNote', tw.CALL, 42, fields, strict=strict)
            message, decoded = tw.decode_message(body)
            self.assertEqual(message, tw.Message('getNote', tw.CALL, 42, strict))
            self.assertEqual(decoded, fields)

    def test_non_strict_header_bytes(self):
        body = tw.encode_message('getNote', tw.CALL, 0, {})
        self.assertEqual(body, b'\x00\x00\x00\x07getNote\x01\x00\x00\x00\x00\x00')

    def test_raw_fields_keep_their_bytes(self):
        inner = tw.encode_value(STRUCT, Struct({3: (STRING, b'body'), 1: (I32, 5)}))
        body = (b'\x0c\x00\x63' + inner            # field 99: a struct written out of order
                + b'\x08\x00\x01\x00\x00\x00\x07'  # field 1: i32 7
                + b'\x00')
        fields = tw.Reader(body).read_struct_raw()
        self.assertEqual([(f.fid, f.ttype) for f in fields], [(99, STRUCT), (1, I32)])
        self.assertEqual(fields[0].raw, inner)
        writer = tw.Writer()
        writer.write_struct_raw(fields)
        self.assertEqual(writer.getvalue(), body)

    def test_malformed_input_is_refused(self):
        good = tw.encode_message('listNotebooks', tw.CALL, 0, {1: (STRING, b'token')})
        cases = {
            'truncated': good[:-3],
            'trailing bytes': good + b'\x00',
            'bad version': b'\x80\x02\x00\x01' + good[4:],
            'negative string length': b'\xff\xff\xff\xff',
            'unknown field type': good[:16] + b'\x63\x00\x01\x00',
            'list larger than the body': tw.encode_message('x', 1, 0, {})[:-1]
                                         + b'\x0f\x00\x01\x0b\x7f\xff\xff\xff\x00',
            'nested too deeply': tw.encode_message('x', 1, 0, {})[:-1]
                                 + b'\x0c\x00\x01' * 100 + b'\x00' * 101,
        }
        for name, body in cases.items():
            with self.subTest(name):
                with self.assertRaises(tw.DecodeError):
                    tw.decode_message(body)


# --- signatures ------------------------------------------------------------------------------

class SignatureTest(unittest.TestCase):
    PHOTOS = [('file', 'vacation.jpg'), ('size', 'original'),
              ('oauth_consumer_key', 'dpf43f3p2l4k3l03'), ('oauth_token', 'nnch734d00sl2jdk'),
              ('oauth_signature_method', 'HMAC-SHA1')]

    def test_published_example_signatures(self):
        # The photo-printing example of the OAuth 1.0 documents, in both published forms.
        cases = [
            (self.PHOTOS + [('oauth_timestamp', '1191242096'),
                            ('oauth_nonce', 'kllo9940pd9333jh'), ('oauth_version', '1.0')],
             'tR3+Ty81lMeYAr/Fid0kMTYa/WM='),
            (self.PHOTOS + [('oauth_timestamp', '137131202'), ('oauth_nonce', 'chapoH')],
             'MdpQcU8iPSUjWoN/UDMsK2sui9I='),
        ]
        for params, signature in cases:
            with self.subTest(signature):
                base = oauth1.signature_base_string('GET', 'http://photos.example.net/photos',
                                                    params)
                self.assertEqual(oauth1.sign(base, 'kd94hf93k423kf44', 'pfkkdhi9sl3r4s00'),
                                 signature)

    def test_rfc5849_base_string_example(self):
        header = oauth1.parse_authorization(
            'OAuth realm="Example", oauth_consumer_key="9djdj82h48djs9d2", '
            'oauth_token="kkk9d7dh3k39sjv7", oauth_signature_method="HMAC-SHA1", '
            'oauth_timestamp="137131201", oauth_nonce="7d8f3e4a", '
            'oauth_signature="bYT5CMsGcbgUdFHObYMEfcx6bsw%3D"')
        params = ([p for p in header if p[0] != 'realm']
                  + oauth1.parse_form('b5=%3D%253D&a3=a&c%40=&a2=r%20b')
                  + oauth1.parse_form('c2&a3=2+q'))
        url = oauth1.base_url('HTTP', 'EXAMPLE.com:80', '/request')
        self.assertEqual(
            oauth1.signature_base_string('post', url, params),
            'POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26'
            'b5%3D%253D%25253D%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26'
            'oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D'
            '137131201%26oauth_token%3Dkkk9d7dh3k39sjv7')

    def test_percent_encoding(self):
        self.assertEqual(oauth1.pcen('a/b+c=d e~f-g.h_i'), 'a%2Fb%2Bc%3Dd%20e~f-g.h_i')
        self.assertEqual(oauth1.pcen('Ivy é'), 'Ivy%20%C3%A9')
        self.assertEqual(oauth1.pcen("!*'();:@&=+$,/?%#[]"),
                         '%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D')

    def test_empty_token_secret_keeps_the_ampersand(self):
        self.assertEqual(oauth1.sign('base', 'secret'), oauth1.sign('base', 'secret', ''))
        import hashlib
        import hmac
        expected = base64.b64encode(hmac.new(b'secret&', b'base', hashlib.sha1).digest())
        self.assertEqual(oauth1.sign('base', 'secret').encode(), expected)


# --- the running service ---------------------------------------------------------------------

class StubProcess:
    """notestub.py started as the client's tests start it: port file, CA file."""

    def __init__(self, state_dir=None, port=0):
        self.dir = tempfile.mkdtemp(prefix='notestub-test-')
        self.ca_file = os.path.join(self.dir, 'ca.pem')
        port_file = os.path.join(self.dir, 'port')
        command = [sys.executable, os.path.join(HERE, 'notestub.py'), '--port', str(port),
                   '--port-file', port_file, '--ca-file', self.ca_file]
        if state_dir:
            command += ['--state-dir', state_dir]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        env=dict(os.environ, PYTHONDONTWRITEBYTECODE='1'))
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.time() > deadline:
                self.stop()
                raise RuntimeError('notestub did not start')
            time.sleep(0.02)
        with open(port_file) as source:
            self.port = int(source.read())
        self.context = ssl.create_default_context(cafile=self.ca_file)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def request(self, method, path, body=None, headers=None, host='127.0.0.1'):
        connection = http.client.HTTPSConnection(host, self.port, context=self.context,
                                                 timeout=30)
        try:
            connection.request(method, path, body, headers or {})
            response = connection.getresponse()
            return response.status, response.getheaders(), response.read()
        finally:
            connection.close()

    def admin(self, method, path, value=None):
        body = json.dumps(value).encode() if value is not None else None
        status, _, data = self.request(method, '/_admin/' + path, body)
        return status, json.loads(data) if data else None

    # OAuth, as the client signs it: base URL without the port.
    def signed_get(self, path, params, token=None, token_secret='', consumer_secret=SECRET,
                   nonce=None, timestamp=None, url_host='127.0.0.1', extra_oauth=()):
        oauth = oauth1.signed_request_params(
            'GET', 'https://%s%s' % (url_host, path), list(params) + list(extra_oauth), KEY,
            consumer_secret, token, token_secret, nonce=nonce or str(uuid.uuid4()),
            timestamp=timestamp if timestamp is not None else int(time.time()))
        oauth = [p for p in oauth if p[0] not in dict(extra_oauth)] + list(extra_oauth)
        query = '&'.join('%s=%s' % (oauth1.pcen(k), oauth1.pcen(v)) for k, v in params)
        headers = {'Authorization': oauth1.authorization_header(oauth)}
        status, response_headers, body = self.request('GET', path + '?' + query, None, headers)
        return status, dict(response_headers), body

    def temporary_credentials(self):
        status, _, body = self.signed_get('/oauth', [('oauth_callback', 'en-ivynt://response')])
        assert status == 200, body
        return dict(oauth1.parse_form(body.decode()))

    def approve(self, token):
        status, headers, body = self.request(
            'GET', '/OAuth.action?oauth_token=' + oauth1.pcen(token))
        assert status == 302, body
        location = dict(headers)['Location']
        return location, dict(oauth1.parse_form(urllib.parse.urlsplit(location).query))

    def sign_in(self):
        """The whole dance; the access-token answer as a dict."""
        temporary = self.temporary_credentials()
        _, callback = self.approve(temporary['oauth_token'])
        status, _, body = self.signed_get('/oauth', [('oauth_verifier', callback['oauth_verifier'])],
                                          token=temporary['oauth_token'],
                                          token_secret=temporary['oauth_token_secret'])
        assert status == 200, body
        return dict(oauth1.parse_form(body.decode()))

    # Note store.
    def thrift(self, body, content_type='application/x-thrift'):
        status, _, data = self.request('POST', '/edam/note/s1', body,
                                       {'Content-Type': content_type})
        return status, data

    def call(self, name, fields, strict=False):
        """(message, result struct) of one call."""
        status, data = self.thrift(tw.encode_message(name, tw.CALL, 7, fields, strict))
        if status != 200:
            raise AssertionError('HTTP %d: %r' % (status, data))
        return tw.decode_message(data)


class ServiceTestCase(unittest.TestCase):
    stub = None

    @classmethod
    def setUpClass(cls):
        cls.stub = StubProcess()

    @classmethod
    def tearDownClass(cls):
        cls.stub.stop()

    def setUp(self):
        self.stub.admin('POST', 'reset')
        self.token = self.stub.admin('POST', 'token')[1]['authenticationToken']

    def result(self, name, fields, strict=False):
        message, result = self.stub.call(name, fields, strict)
        self.assertEqual((message.name, message.mtype, message.seqid, message.strict),
                         (name, tw.REPLY, 7, False))
        return result

    def success(self, name, fields):
        result = self.result(name, fields)
        self.assertIn(0, result, 'no success in %r' % result)
        return result[0][1]

    def edam_error(self, name, fields):
        """(result field id, exception struct) of a call that must fail."""
        result = self.result(name, fields)
        self.assertNotIn(0, result)
        (fid, (ttype, value)), = result.items()
        self.assertEqual(ttype, STRUCT)
        return fid, value

    def create_note(self, title='Groceries', content=ENML, extra=None):
        note = Struct({2: (STRING, title.encode()), 3: (STRING, content.encode())})
        note.update(extra or {})
        return self.success('createNote', {1: (STRING, self.token), 2: (STRUCT, note)})

    def get_note(self, guid, with_content=True, with_data=True):
        return self.result('getNote', {1: (STRING, self.token), 2: (STRING, guid),
                                       3: (BOOL, with_content), 4: (BOOL, with_data),
                                       5: (BOOL, True), 6: (BOOL, True)})


class OAuthTest(ServiceTestCase):
    def test_full_dance(self):
        temporary = self.stub.temporary_credentials()
        self.assertEqual(temporary['oauth_callback_confirmed'], 'true')
        self.assertTrue(temporary['oauth_token_secret'])
        location, callback = self.stub.approve(temporary['oauth_token'])
        self.assertTrue(location.startswith('en-ivynt://response?'))
        self.assertEqual(callback['oauth_token'], temporary['oauth_token'])
        status, _, body = self.stub.signed_get(
            '/oauth', [('oauth_verifier', callback['oauth_verifier'])],
            token=temporary['oauth_token'], token_secret=temporary['oauth_token_secret'])
        self.assertEqual(status, 200, body)
        # Values are percent-encoded (":" and "=" of the token, the URLs).
        self.assertIn(b'oauth_token=S%3Ds1%3AU%3D1%3A', body)
        access = dict(oauth1.parse_form(body.decode()))
        port = self.stub.port
        self.assertEqual(access['edam_noteStoreUrl'], 'https://127.0.0.1:%d/edam/note/s1' % port)
        self.assertEqual(access['edam_webApiUrlPrefix'], 'https://127.0.0.1:%d/shard/s1/' % port)
        self.assertEqual(access['edam_userId'], '1')
        self.assertEqual(access['oauth_token_secret'], '')
        self.assertNotIn('oauth_callback_confirmed', access)
        # The token opens the note store.
        notebooks = self.success('listNotebooks', {1: (STRING, access['oauth_token'])})
        self.assertEqual(len(notebooks.items), 1)

    def test_urls_follow_the_host_the_client_used(self):
        temporary = self.stub.temporary_credentials()
        _, callback = self.stub.approve(temporary['oauth_token'])
        oauth = oauth1.signed_request_params(
            'GET', 'https://localhost/oauth', [('oauth_verifier', callback['oauth_verifier'])],
            KEY, SECRET, temporary['oauth_token'], temporary['oauth_token_secret'],
            nonce='n1', timestamp=int(time.time()))
        status, _, body = self.stub.request(
            'GET', '/oauth?oauth_verifier=' + callback['oauth_verifier'],
            headers={'Authorization': oauth1.authorization_header(oauth)}, host='localhost')
        self.assertEqual(status, 200, body)
        self.assertEqual(dict(oauth1.parse_form(body.decode()))['edam_noteStoreUrl'],
                         'https://localhost:%d/edam/note/s1' % self.stub.port)

    def test_refusals(self):
        stub = self.stub
        callback = [('oauth_callback', 'en-ivynt://response')]
        stale = int(time.time()) - 3600
        cases = [
            ('wrong consumer secret', lambda: stub.signed_get('/oauth', callback,
                                                              consumer_secret='f' * 16),
             401, b'signature_invalid'),
            # The client signs https://host/path without the port; a base URL with it differs.
            ('port in the base URL', lambda: stub.signed_get(
                '/oauth', callback, url_host='127.0.0.1:%d' % stub.port), 401, b'signature_invalid'),
            ('stale timestamp', lambda: stub.signed_get('/oauth', callback, timestamp=stale),
             401, b'timestamp_refused'),
            ('unknown token', lambda: stub.signed_get('/oauth', [('oauth_verifier', 'v')],
                                                      token='nope'), 401, b'token_rejected'),
            ('no callback', lambda: stub.signed_get('/oauth', []), 400, b'parameter_absent'),
            ('token in the temporary request', lambda: stub.signed_get(
                '/oauth', callback, extra_oauth=[('oauth_token', 'x')]), 400, b'parameter_rejected'),
            ('unsigned', lambda: stub.request('GET', '/oauth?oauth_callback=oob'), 400,
             b'parameter_absent'),
            ('wrong method', lambda: stub.signed_get(
                '/oauth', callback, extra_oauth=[('oauth_signature_method', 'PLAINTEXT')]),
             400, b'signature_method_rejected'),
        ]
        for name, send, status, problem in cases:
            with self.subTest(name):
                got_status, _, body = send()
                self.assertEqual(got_status, status, body)
                self.assertTrue(body.startswith(b'oauth_problem=' + problem), body)

    def test_signature_refusal_shows_the_expected_base_string(self):
        _, _, body = self.stub.signed_get('/oauth', [('oauth_callback', 'oob')],
                                          consumer_secret='wrong')
        self.assertIn(b'GET&https%3A%2F%2F127.0.0.1%2Foauth&oauth_callback%3Doob', body)

    def test_nonce_verifier_and_tokens_are_single_use(self):
        nonce, stamp = str(uuid.uuid4()), int(time.time())
        first = self.stub.signed_get('/oauth', [('oauth_callback', 'oob')], nonce=nonce,
                                     timestamp=stamp)
        again = self.stub.signed_get('/oauth', [('oauth_callback', 'oob')], nonce=nonce,
                                     timestamp=stamp)
        self.assertEqual(first[0], 200)
        self.assertEqual(again[0], 401)
        self.assertIn(b'nonce_used', again[2])

        temporary = self.stub.temporary_credentials()
        _, callback = self.stub.approve(temporary['oauth_token'])
        def access(verifier):
            return self.stub.signed_get('/oauth', [('oauth_verifier', verifier)],
                                        token=temporary['oauth_token'],
                                        token_secret=temporary['oauth_token_secret'])[0]
        self.assertEqual(access('0' * 32), 401)             # a wrong verifier
        self.assertEqual(access(callback['oauth_verifier']), 200)
        self.assertEqual(access(callback['oauth_verifier']), 401)   # the token is used up
        status, _, _ = self.stub.request(
            'GET', '/OAuth.action?oauth_token=' + oauth1.pcen(temporary['oauth_token']))
        self.assertEqual(status, 401)

    def test_access_without_approval_is_refused(self):
        temporary = self.stub.temporary_credentials()
        status, _, body = self.stub.signed_get(
            '/oauth', [('oauth_verifier', 'guess')], token=temporary['oauth_token'],
            token_secret=temporary['oauth_token_secret'])
        self.assertEqual(status, 401)
        self.assertIn(b'verifier_invalid', body)

    def test_empty_temporary_secret(self):
        self.stub.admin('POST', 'config', {'empty_temporary_secret': True})
        try:
            temporary = self.stub.temporary_credentials()
            self.assertEqual(temporary['oauth_token_secret'], '')
            self.assertIn('edam_noteStoreUrl', self.stub.sign_in())
        finally:
            self.stub.admin('POST', 'config', {'empty_temporary_secret': False})

    def test_faults(self):
        stub = self.stub
        stub.admin('POST', 'inject', {'target': 'request_token', 'fault': 'status',
                                      'status': 500})
        status, _, _ = stub.signed_get('/oauth', [('oauth_callback', 'oob')])
        self.assertEqual(status, 500)
        self.assertEqual(stub.signed_get('/oauth', [('oauth_callback', 'oob')])[0], 200)

        stub.admin('POST', 'inject', {'target': 'access_token', 'fault': 'omit',
                                      'names': ['edam_webApiUrlPrefix']})
        access = stub.sign_in()
        self.assertNotIn('edam_webApiUrlPrefix', access)
        self.assertIn('edam_noteStoreUrl', access)

        stub.admin('POST', 'inject', {'target': 'authorize', 'fault': 'deny'})
        temporary = stub.temporary_credentials()
        _, callback = stub.approve(temporary['oauth_token'])
        self.assertEqual(set(callback), {'oauth_token'})
        self.assertEqual(stub.admin('GET', 'inject')[1], [])


class NoteStoreTest(ServiceTestCase):
    def test_notebooks(self):
        token = (STRING, self.token)
        created = self.success('createNotebook', {1: token, 2: (STRUCT, Struct(
            {2: (STRING, b'Ivy Notes')}))})
        self.assertRegex(created.get_value(1, STRING).decode(), notestub.notestore.GUID_RE)
        notebooks = self.success('listNotebooks', {1: token})
        self.assertEqual([nb.get_value(2, STRING) for nb in notebooks.items],
                         [b'First Notebook', b'Ivy Notes'])
        self.assertEqual([nb.get_value(6, BOOL) for nb in notebooks.items], [True, False])
        # Names are unique without regard to letter case.
        fid, error = self.edam_error('createNotebook', {1: token, 2: (STRUCT, Struct(
            {2: (STRING, b'ivy notes')}))})
        self.assertEqual((fid, error.get_value(1, I32), error.get_value(2, STRING)),
                         (1, 10, b'Notebook.name'))
        fid, error = self.edam_error('createNotebook', {1: token, 2: (STRUCT, Struct(
            {2: (STRING, b' padded')}))})
        self.assertEqual((error.get_value(1, I32), error.get_value(2, STRING)),
                         (2, b'Notebook.name'))

    def test_create_get_update_delete(self):
        created = self.create_note()
        guid = created.get_value(1, STRING).decode()
        self.assertRegex(guid, notestub.notestore.GUID_RE)
        self.assertEqual(created.get_value(9, BOOL), True)
        self.assertEqual(created.get_value(5, I32), len(ENML))
        self.assertEqual(created.get_value(7, I64), created.get_value(6, I64))
        self.assertIsNone(created.get_value(8, I64))
        default_notebook = self.stub.admin('GET', 'notebooks')[1][0]['guid']
        self.assertEqual(created.get_value(11, STRING).decode(), default_notebook)

        fetched = self.get_note(guid)[0][1]
        self.assertEqual(fetched, created)

        # An update as the client sends it: the fetched note, new title and content, updated 0.
        update = Struct(fetched)
        update[2] = (STRING, b'Shopping')
        update[3] = (STRING, ENML.replace('one', 'two').encode())
        update[7] = (I64, 0)
        updated = self.success('updateNote', {1: (STRING, self.token), 2: (STRUCT, update)})
        self.assertGreater(updated.get_value(7, I64), created.get_value(7, I64))
        self.assertGreater(updated.get_value(10, I32), created.get_value(10, I32))
        self.assertEqual(updated.get_value(6, I64), created.get_value(6, I64))
        self.assertEqual(updated.get_value(2, STRING), b'Shopping')
        self.assertEqual(self.get_note(guid)[0][1], updated)
        self.assertEqual(self.get_note(guid, with_content=False)[0][1].get(3), None)

        usn = self.success('deleteNote', {1: (STRING, self.token), 2: (STRING, guid)})
        trashed = self.get_note(guid)[0][1]
        self.assertEqual(usn, trashed.get_value(10, I32))
        self.assertGreater(usn, updated.get_value(10, I32))
        self.assertIs(trashed.get_value(9, BOOL), False)
        self.assertGreater(trashed.get_value(8, I64), 0)
        self.assertEqual(trashed.get_value(2, STRING), b'Shopping')

    def test_updates_in_one_millisecond_still_differ(self):
        guid = self.create_note().get_value(1, STRING)
        times = set()
        for i in range(5):
            note = Struct({1: (STRING, guid), 2: (STRING, b'T%d' % i)})
            times.add(self.success('updateNote', {1: (STRING, self.token),
                                                  2: (STRUCT, note)}).get_value(7, I64))
        self.assertEqual(len(times), 5)

    def test_refusals(self):
        token = (STRING, self.token)
        missing = str(uuid.uuid4())
        good = {2: (STRING, b'Title'), 3: (STRING, ENML.encode())}

        def note(**changes):
            fields = Struct(good)
            for fid, value in changes.items():
                fid = int(fid[1:])
                if value is None:
                    fields.pop(fid, None)
                else:
                    fields[fid] = (STRING, value)
            return (STRUCT, fields)

        user, not_found = 1, 3
        existing = self.create_note().get_value(1, STRING)
        cases = [
            ('updateNote without title', 'updateNote',
             {1: token, 2: (STRUCT, Struct({1: (STRING, existing)}))}, (user, 2, b'Note.title')),
            ('getNote malformed guid', 'getNote', {1: token, 2: (STRING, b'12345')},
             (user, 2, b'Note.guid')),
            ('getNote upper-case guid', 'getNote', {1: token, 2: (STRING, missing.upper())},
             (user, 2, b'Note.guid')),
            ('getNote unknown guid', 'getNote', {1: token, 2: (STRING, missing)},
             (not_found, b'Note.guid', missing.encode())),
            ('deleteNote unknown guid', 'deleteNote', {1: token, 2: (STRING, missing)},
             (not_found, b'Note.guid', missing.encode())),
            ('updateNote unknown guid', 'updateNote',
             {1: token, 2: note(f1=missing.encode())}, (not_found, b'Note.guid', missing.encode())),
            ('updateNote without guid', 'updateNote', {1: token, 2: note()},
             (user, 2, b'Note.guid')),
            ('no title', 'createNote', {1: token, 2: note(f2=None)}, (user, 2, b'Note.title')),
            ('empty title', 'createNote', {1: token, 2: note(f2=b'')}, (user, 2, b'Note.title')),
            ('title with a line break', 'createNote', {1: token, 2: note(f2=b'a\nb')},
             (user, 2, b'Note.title')),
            ('title too long', 'createNote', {1: token, 2: note(f2=b'x' * 256)},
             (user, 2, b'Note.title')),
            ('no content', 'createNote', {1: token, 2: note(f3=None)},
             (user, 2, b'Note.content')),
            ('content not XML', 'createNote', {1: token, 2: note(f3=b'<en-note><b></en-note>')},
             (user, 2, b'Note.content')),
            ('content with another root', 'createNote',
             {1: token, 2: note(f3=b'<html><ul/></html>')}, (user, 2, b'Note.content')),
            ('root differs in case', 'createNote', {1: token, 2: note(f3=b'<EN-NOTE/>')},
             (user, 2, b'Note.content')),
            ('unknown notebook', 'createNote', {1: token, 2: note(f11=missing.encode())},
             (not_found, b'Note.notebookGuid', missing.encode())),
            ('bad token', 'listNotebooks', {1: (STRING, b'S=s1:U=1:forged')},
             (user, 8, b'authenticationToken')),
            ('no token', 'listNotebooks', {}, (user, 8, b'authenticationToken')),
        ]
        for name, call, fields, expected in cases:
            with self.subTest(name):
                fid, error = self.edam_error(call, fields)
                if fid == not_found:
                    got = (fid, error.get_value(1, STRING), error.get_value(2, STRING))
                else:
                    got = (fid, error.get_value(1, I32), error.get_value(2, STRING))
                self.assertEqual(got, expected)

    def test_title_with_characters_beyond_ascii_is_accepted(self):
        self.assertEqual(self.create_note(title='Café ☕ list').get_value(2, STRING),
                         'Café ☕ list'.encode())

    def test_expired_and_revoked_tokens(self):
        other = self.stub.admin('POST', 'token')[1]['authenticationToken']
        self.stub.admin('POST', 'tokens/expire', {'token': self.token})
        self.stub.admin('POST', 'tokens/revoke', {'token': other})
        for token, code in ((self.token, 9), (other, 8)):
            _, error = self.edam_error('listNotebooks', {1: (STRING, token)})
            self.assertEqual(error.get_value(1, I32), code)

    def test_fields_the_service_does_not_model_come_back_unchanged(self):
        data = Struct({1: (STRING, b'\x01' * 16), 2: (I32, 3), 3: (STRING, b'\x00\xff\x10')})
        resource = Struct({1: (STRING, str(uuid.uuid4()).encode()), 3: (STRUCT, data),
                           4: (STRING, b'image/png'), 77: (tw.DOUBLE, 1.5)})
        extra = {
            12: (LIST, TList(STRING, [str(uuid.uuid4()).encode()])),
            13: (LIST, TList(STRUCT, [resource])),
            14: (STRUCT, Struct({1: (tw.DOUBLE, 48.1), 9: (STRING, b'source')})),
            15: (LIST, TList(STRING, [b'home', b'ivy'])),
            99: (tw.MAP, TMap(STRING, I32, [(b'z', 1), (b'a', 2)])),
        }
        raw = {fid: tw.encode_value(ttype, value) for fid, (ttype, value) in extra.items()}

        def assert_kept(note):
            for fid, (ttype, _) in extra.items():
                self.assertEqual(tw.encode_value(ttype, note[fid][1]), raw[fid], fid)

        # Sent by a client ...
        created = self.create_note(extra=extra)
        assert_kept(created)
        guid = created.get_value(1, STRING).decode()
        # ... fetched, changed and sent back whole ...
        update = Struct(self.get_note(guid)[0][1])
        update[2] = (STRING, b'Renamed')
        updated = self.success('updateNote', {1: (STRING, self.token), 2: (STRUCT, update)})
        assert_kept(updated)
        # ... or sent back with only title and content: the rest stays.
        minimal = Struct({1: (STRING, guid.encode()), 2: (STRING, b'Again'),
                          3: (STRING, ENML.encode())})
        self.success('updateNote', {1: (STRING, self.token), 2: (STRUCT, minimal)})
        assert_kept(self.get_note(guid)[0][1])
        # The service's own view of the bytes agrees.
        stored = self.stub.admin('GET', 'notes/' + guid)[1]['rawFields']
        self.assertEqual(base64.b64decode(stored['99']['raw']), raw[99])
        # Resource bodies are left out unless asked for; the rest of the resource stays.
        lean = self.get_note(guid, with_data=False)[0][1]
        lean_resource = lean[13][1].items[0]
        self.assertNotIn(3, lean_resource[3][1])
        self.assertEqual(lean_resource[77], resource[77])

    def test_inserted_raw_fields_round_trip_through_a_client_update(self):
        raw99 = tw.encode_value(STRUCT, Struct({5: (STRING, b'made up')}))
        status, inserted = self.stub.admin('POST', 'notes', {
            'title': 'Planted', 'content': ENML,
            'rawFields': {'99': {'type': STRUCT, 'raw': base64.b64encode(raw99).decode()}}})
        self.assertEqual(status, 201)
        fetched = self.get_note(inserted['guid'])[0][1]
        self.assertEqual(tw.encode_value(STRUCT, fetched[99][1]), raw99)
        self.success('updateNote', {1: (STRING, self.token), 2: (STRUCT, fetched)})
        stored = self.stub.admin('GET', 'notes/' + inserted['guid'])[1]['rawFields']
        self.assertEqual(base64.b64decode(stored['99']['raw']), raw99)

    def test_service_side_changes(self):
        created = self.create_note()
        guid = created.get_value(1, STRING).decode()
        status, edited = self.stub.admin('PATCH', 'notes/' + guid,
                                         {'title': 'Edited', 'content': '<en-note/>'})
        self.assertEqual(status, 200)
        fetched = self.get_note(guid)[0][1]
        self.assertEqual((fetched.get_value(2, STRING), fetched.get_value(3, STRING)),
                         (b'Edited', b'<en-note/>'))
        self.assertGreater(fetched.get_value(7, I64), created.get_value(7, I64))
        self.assertGreater(fetched.get_value(10, I32), created.get_value(10, I32))
        self.assertEqual(edited['updated'], fetched.get_value(7, I64))

        self.stub.admin('POST', 'notes/%s/trash' % guid)
        self.assertIs(self.get_note(guid)[0][1].get_value(9, BOOL), False)
        listed = self.stub.admin('GET', 'notes')[1]
        self.assertEqual([(n['guid'], n['title'], n['active']) for n in listed],
                         [(guid, 'Edited', False)])
        self.assertTrue(listed[0]['deleted'])
        self.stub.admin('DELETE', 'notes/' + guid)
        self.assertIn(3, self.get_note(guid))

    def test_an_update_may_trash_or_restore(self):
        guid = self.create_note().get_value(1, STRING)

        def update(active):
            note = Struct({1: (STRING, guid), 2: (STRING, b'T'), 9: (BOOL, active)})
            return self.success('updateNote', {1: (STRING, self.token), 2: (STRUCT, note)})

        trashed = update(False)
        self.assertGreater(trashed.get_value(8, I64), 0)
        restored = update(True)
        self.assertIsNone(restored.get_value(8, I64))
        self.assertIs(restored.get_value(9, BOOL), True)

    def test_wire_level_answers(self):
        # A strict (versioned) call is understood; the answer is always non-strict.
        self.result('listNotebooks', {1: (STRING, self.token)}, strict=True)
        message, result = self.stub.call('getNotebook', {1: (STRING, self.token)})
        self.assertEqual((message.name, message.mtype), ('getNotebook', tw.EXCEPTION))
        self.assertEqual(result.get_value(2, I32), tw.APP_UNKNOWN_METHOD)
        body = tw.encode_message('listNotebooks', tw.CALL, 0, {1: (STRING, self.token)})
        for name, payload, content_type, status in [
                ('truncated', body[:-2], 'application/x-thrift', 400),
                ('stray bytes', body + b'\x00', 'application/x-thrift', 400),
                ('not Thrift', b'hello', 'application/x-thrift', 400),
                ('wrong content type', body, 'application/json', 415)]:
            with self.subTest(name):
                self.assertEqual(self.stub.thrift(payload, content_type)[0], status)
        self.assertEqual(self.stub.request('GET', '/edam/note/s1')[0], 405)
        # A refused request leaves its connection usable for the next one.
        connection = http.client.HTTPSConnection('127.0.0.1', self.stub.port,
                                                 context=self.stub.context, timeout=30)
        try:
            for content_type, status in (('text/plain', 415), ('application/x-thrift', 200)):
                connection.request('POST', '/edam/note/s1', body,
                                   {'Content-Type': content_type})
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, status)
        finally:
            connection.close()
        # The log shows what the client sent.
        entries = [e for e in self.stub.admin('GET', 'log')[1] if e.get('call')]
        self.assertTrue(entries[0]['strictHeader'])
        self.assertEqual(entries[1]['call'], 'getNotebook')

    def test_faults(self):
        token = {1: (STRING, self.token)}
        stub = self.stub

        def inject(**fault):
            stub.admin('POST', 'inject', fault)

        inject(target='note_store', fault='status', status=500)
        self.assertEqual(stub.thrift(tw.encode_message('listNotebooks', 1, 0, token))[0], 500)
        inject(target='listNotebooks', fault='no_result')
        self.assertEqual(self.result('listNotebooks', token), {})
        inject(target='listNotebooks', fault='system_exception', errorCode=19, message='slow')
        fid, error = self.edam_error('listNotebooks', token)
        self.assertEqual((fid, error.get_value(1, I32)), (2, 19))
        inject(target='listNotebooks', fault='strict_reply')
        message, result = stub.call('listNotebooks', token)
        self.assertTrue(message.strict)
        self.assertIn(0, result)
        inject(target='listNotebooks', fault='application_exception', type=6, message='boom')
        message, result = stub.call('listNotebooks', token)
        self.assertEqual((message.mtype, result.get_value(2, I32)), (tw.EXCEPTION, 6))
        inject(target='listNotebooks', fault='bad_version')
        with self.assertRaises(tw.DecodeError):
            stub.call('listNotebooks', token)
        inject(target='listNotebooks', fault='truncate', bytes=5)
        self.assertEqual(len(stub.thrift(tw.encode_message('listNotebooks', 1, 0, token))[1]), 5)
        inject(target='getNote', fault='status', status=503, times=2)
        self.assertIn(0, self.result('listNotebooks', token))   # other calls are untouched
        for _ in range(2):
            self.assertEqual(stub.thrift(tw.encode_message('getNote', 1, 0, token))[0], 503)
        self.assertEqual(stub.admin('GET', 'inject')[1], [])
        inject(target='listNotebooks', fault='close')
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            stub.call('listNotebooks', token)
        self.assertIn(0, self.result('listNotebooks', token))


class PersistenceTest(unittest.TestCase):
    def test_state_dir_keeps_account_certificate_and_tokens(self):
        state = tempfile.mkdtemp(prefix='notestub-state-')
        try:
            first = StubProcess(state_dir=state)
            try:
                access = first.sign_in()
                token = (STRING, access['oauth_token'])
                note = Struct({2: (STRING, b'Kept'), 3: (STRING, ENML.encode())})
                _, created = first.call('createNote', {1: token, 2: (STRUCT, note)})
                guid = created[0][1].get_value(1, STRING)
                with open(first.ca_file, 'rb') as source:
                    ca = source.read()
            finally:
                first.stop()
            second = StubProcess(state_dir=state)
            try:
                with open(second.ca_file, 'rb') as source:
                    self.assertEqual(source.read(), ca)
                _, result = second.call('getNote', {1: token, 2: (STRING, guid),
                                                    3: (BOOL, True)})
                self.assertEqual(result[0][1].get_value(2, STRING), b'Kept')
            finally:
                second.stop()
        finally:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == '__main__':
    unittest.main()
