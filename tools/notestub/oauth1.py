"""OAuth 1.0 HMAC-SHA1 signatures (RFC 5849), as the stand-in service checks them.

The client signs the base URL as lower-case scheme "://" lower-case host and path, never with a
port, even when it talks to a non-default port; the service rebuilds exactly that form.
"""

import base64
import hashlib
import hmac
import urllib.parse

UNRESERVED = frozenset(b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~')


def pcen(text):
    """Percent-encodes every byte of the UTF-8 text but the unreserved characters (RFC 3986)."""
    data = text.encode('utf-8') if isinstance(text, str) else bytes(text)
    return ''.join(chr(b) if b in UNRESERVED else '%%%02X' % b for b in data)


def parse_form(text):
    """Name/value pairs of a query or form body, decoded ('+' is a blank), order kept."""
    return urllib.parse.parse_qsl(text, keep_blank_values=True, strict_parsing=False,
                                  encoding='utf-8', errors='strict')


def parse_authorization(header):
    """The parameters of an 'OAuth k="v",...' header, decoded; None when it is not one."""
    if not header:
        return None
    scheme, _, rest = header.strip().partition(' ')
    if scheme.lower() != 'oauth':
        return None
    params = []
    for piece in rest.split(','):
        piece = piece.strip()
        if not piece:
            continue
        name, sep, value = piece.partition('=')
        if not sep:
            raise ValueError('parameter without value: %r' % piece)
        value = value.strip()
        if len(value) < 2 or value[0] != '"' or value[-1] != '"':
            raise ValueError('parameter value not quoted: %r' % piece)
        params.append((urllib.parse.unquote(name.strip(), errors='strict'),
                       urllib.parse.unquote(value[1:-1], errors='strict')))
    return params


def base_url(scheme, host, path):
    """scheme://host/path with scheme and host in lower case and no port."""
    host = host.strip()
    if host.startswith('['):
        host = host[:host.index(']') + 1]
    elif host.count(':') == 1:
        host = host.split(':', 1)[0]
    return '%s://%s%s' % (scheme.lower(), host.lower(), path)


def normalized_parameters(params):
    """The parameter text of the base string: encoded pairs sorted by name, then value."""
    encoded = sorted((pcen(name), pcen(value)) for name, value in params
                     if name != 'oauth_signature')
    return '&'.join('%s=%s' % pair for pair in encoded)


def signature_base_string(method, url, params):
    return '&'.join((pcen(method.upper()), pcen(url), pcen(normalized_parameters(params))))


def sign(base_string, consumer_secret, token_secret=''):
    key = '%s&%s' % (pcen(consumer_secret), pcen(token_secret or ''))
    digest = hmac.new(key.encode('utf-8'), base_string.encode('utf-8'), hashlib.sha1).digest()
    return base64.b64encode(digest).decode('ascii')


def authorization_header(oauth_params):
    """An 'OAuth ...' header as a client writes it (for tests and examples)."""
    return 'OAuth ' + ','.join('%s="%s"' % (pcen(k), pcen(v)) for k, v in oauth_params)


def signed_request_params(method, url, request_params, consumer_key, consumer_secret,
                          token=None, token_secret='', nonce='nonce', timestamp='0'):
    """The OAuth parameters, signature included, for a request (a client's view, for tests)."""
    oauth = [('oauth_consumer_key', consumer_key), ('oauth_nonce', nonce),
             ('oauth_timestamp', str(timestamp)), ('oauth_version', '1.0'),
             ('oauth_signature_method', 'HMAC-SHA1')]
    if token is not None:
        oauth.append(('oauth_token', token))
    base = signature_base_string(method, url, oauth + list(request_params))
    oauth.append(('oauth_signature', sign(base, consumer_secret, token_secret)))
    return oauth
