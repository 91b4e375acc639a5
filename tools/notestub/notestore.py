"""The stand-in note store: one account's notebooks and notes, and the six EDAM note-store calls.

Notes are kept as their raw Thrift field lists (field id -> type and exact bytes), so fields the
service does not look at (resources, attributes, tag names, fields of later versions) come back
byte for byte as they were sent. The fields the service manages itself (guid, content hash and
length, created, updated, deleted, active, update sequence number) are set here.

Everything in this module is plain data and logic; the HTTP layer (notestub.py) serialises calls
with the account's lock.
"""

import base64
import hashlib
import re
import threading
import time
import unicodedata
import uuid
import xml.parsers.expat

import thriftwire as tw
from thriftwire import RawField, Struct, TList

# EDAM error codes as the service publishes them.
UNKNOWN, BAD_DATA_FORMAT, PERMISSION_DENIED, INTERNAL_ERROR, DATA_REQUIRED, LIMIT_REACHED, \
    QUOTA_REACHED, INVALID_AUTH, AUTH_EXPIRED, DATA_CONFLICT, ENML_VALIDATION, \
    SHARD_UNAVAILABLE = range(1, 13)

# Note field ids and the types the service expects for them.
N_GUID, N_TITLE, N_CONTENT, N_CONTENT_HASH, N_CONTENT_LENGTH, N_CREATED, N_UPDATED, N_DELETED, \
    N_ACTIVE, N_USN, N_NOTEBOOK_GUID, N_TAG_GUIDS, N_RESOURCES, N_ATTRIBUTES, N_TAG_NAMES = \
    range(1, 16)
NOTE_FIELD_TYPES = {
    N_GUID: tw.STRING, N_TITLE: tw.STRING, N_CONTENT: tw.STRING, N_CONTENT_HASH: tw.STRING,
    N_CONTENT_LENGTH: tw.I32, N_CREATED: tw.I64, N_UPDATED: tw.I64, N_DELETED: tw.I64,
    N_ACTIVE: tw.BOOL, N_USN: tw.I32, N_NOTEBOOK_GUID: tw.STRING, N_TAG_GUIDS: tw.LIST,
    N_RESOURCES: tw.LIST, N_ATTRIBUTES: tw.STRUCT, N_TAG_NAMES: tw.LIST,
}
# Fields a client may not set: the service writes them on every create and update.
SERVICE_FIELDS = {N_GUID, N_CONTENT_HASH, N_CONTENT_LENGTH, N_CREATED, N_UPDATED, N_DELETED,
                  N_USN}

# Resource fields holding Data structs, and the Data field holding the bytes.
R_DATA, R_RECOGNITION, R_ALTERNATE_DATA = 3, 9, 13
D_BODY = 3

GUID_RE = re.compile(r'^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$')

DEFAULT_NOTEBOOK_NAME = 'First Notebook'


class EdamError(Exception):
    """An EDAM exception to answer with: the result field id and the exception struct."""

    def __init__(self, result_fid, fields, text):
        super().__init__(text)
        self.result_fid = result_fid
        self.fields = fields


def user_exception(code, parameter=None):
    fields = Struct({1: (tw.I32, code)})
    if parameter is not None:
        fields[2] = (tw.STRING, parameter)
    return EdamError(1, fields, 'EDAMUserException(%d, %s)' % (code, parameter))


def system_exception(code, message=None):
    fields = Struct({1: (tw.I32, code)})
    if message is not None:
        fields[2] = (tw.STRING, message)
    return EdamError(2, fields, 'EDAMSystemException(%d, %s)' % (code, message))


def not_found(identifier, key=None):
    fields = Struct({1: (tw.STRING, identifier)})
    if key is not None:
        fields[2] = (tw.STRING, key)
    return EdamError(3, fields, 'EDAMNotFoundException(%s, %s)' % (identifier, key))


def valid_name(text, max_len):
    """The service's rule for titles and names: 1..max_len characters, no control characters,
    no line or paragraph separators, no blank at either end."""
    if not text or len(text) > max_len:
        return False
    for i, ch in enumerate(text):
        category = unicodedata.category(ch)
        if category == 'Cc' or category in ('Zl', 'Zp'):
            return False
        if (i == 0 or i == len(text) - 1) and category.startswith('Z'):
            return False
    return True


def enml_problem(content):
    """None when ``content`` (bytes) is well-formed XML whose root is en-note, else why not."""
    parser = xml.parsers.expat.ParserCreate()
    roots = []

    def start(name, _attrs):
        if not roots:
            roots.append(name)

    parser.StartElementHandler = start
    try:
        parser.Parse(content, True)
    except xml.parsers.expat.ExpatError as error:
        return 'not well-formed XML: %s' % error
    if not roots:
        return 'no root element'
    if roots[0] != 'en-note':
        return 'root element is <%s>, not <en-note>' % roots[0]
    return None


class Note:
    """A note as its raw fields, field id -> RawField."""

    def __init__(self, fields=None):
        self.fields = dict(fields or {})

    def get(self, fid, default=None):
        field = self.fields.get(fid)
        if field is None or field.ttype != NOTE_FIELD_TYPES.get(fid, field.ttype):
            return default
        try:
            return tw.decode_value(field.ttype, field.raw)
        except tw.DecodeError:
            return default

    def set(self, fid, value):
        if value is None:
            self.fields.pop(fid, None)
        else:
            self.fields[fid] = tw.raw_field(fid, NOTE_FIELD_TYPES[fid], value)

    def text(self, fid):
        value = self.get(fid)
        return value.decode('utf-8', 'replace') if value is not None else None

    def raw_list(self, without=()):
        return [self.fields[fid] for fid in sorted(self.fields) if fid not in without]

    def to_json(self):
        return {str(fid): {'type': f.ttype, 'raw': base64.b64encode(f.raw).decode('ascii')}
                for fid, f in sorted(self.fields.items())}

    @classmethod
    def from_json(cls, data):
        return cls({int(fid): RawField(int(fid), f['type'], base64.b64decode(f['raw']))
                    for fid, f in data.items()})


def parse_note_arg(raw):
    """The note argument's fields; fields of a known id but the wrong type are dropped, as a
    generated Thrift reader skips them."""
    fields = {}
    for field in tw.Reader(raw).read_struct_raw():
        expected = NOTE_FIELD_TYPES.get(field.fid)
        if expected is not None and expected != field.ttype:
            continue
        fields[field.fid] = field
    return fields


def strip_resource_bodies(raw_list, with_data, with_recognition, with_alternate):
    """The resources list with the Data bodies that were not asked for left out."""
    drop = [fid for fid, wanted in ((R_DATA, with_data), (R_RECOGNITION, with_recognition),
                                    (R_ALTERNATE_DATA, with_alternate)) if not wanted]
    if not drop:
        return raw_list
    try:
        resources = tw.decode_value(tw.LIST, raw_list)
        if resources.etype != tw.STRUCT:
            return raw_list
        for resource in resources.items:
            for fid in drop:
                data = resource.get(fid)
                if data and data[0] == tw.STRUCT:
                    data[1].pop(D_BODY, None)
        return tw.encode_value(tw.LIST, resources)
    except (tw.DecodeError, AttributeError, ValueError):
        return raw_list


class Account:
    """One user's notebooks, notes and tokens. Callers hold ``lock`` around every use."""

    USER_ID = 1
    SHARD = 's1'

    def __init__(self):
        self.lock = threading.RLock()
        self.on_change = None  # called after every change (persistence)
        self.reset()

    def reset(self):
        self.notebooks = {}   # guid -> dict(name, usn, default, created, updated, stack)
        self.notes = {}       # guid -> Note
        self.usn = 0
        self.last_ms = 0
        self.tokens = {}      # authentication token -> {'state': 'valid'|'expired'|'revoked'}
        self._ensure_default_notebook()

    # --- housekeeping -------------------------------------------------------------------------

    def now_ms(self):
        """Milliseconds since 1970, strictly increasing, so that two changes within one
        millisecond still give the note two different `updated` times."""
        self.last_ms = max(int(time.time() * 1000), self.last_ms + 1)
        return self.last_ms

    def next_usn(self):
        self.usn += 1
        return self.usn

    def changed(self):
        if self.on_change:
            self.on_change()

    def _ensure_default_notebook(self):
        if not self.notebooks:
            self.add_notebook(DEFAULT_NOTEBOOK_NAME, default=True)

    def add_notebook(self, name, default=False, stack=None):
        guid = str(uuid.uuid4())
        now = self.now_ms()
        self.notebooks[guid] = {'name': name, 'usn': self.next_usn(), 'default': default,
                                'created': now, 'updated': now, 'stack': stack}
        return guid

    def default_notebook_guid(self):
        self._ensure_default_notebook()
        for guid, notebook in self.notebooks.items():
            if notebook['default']:
                return guid
        return next(iter(self.notebooks))

    def notebook_struct(self, guid):
        nb = self.notebooks[guid]
        return Struct({1: (tw.STRING, guid), 2: (tw.STRING, nb['name']), 5: (tw.I32, nb['usn']),
                       6: (tw.BOOL, nb['default']), 7: (tw.I64, nb['created']),
                       8: (tw.I64, nb['updated']), 12: (tw.STRING, nb['stack'])})

    def new_token(self):
        expires = int(time.time() * 1000) + 365 * 24 * 3600 * 1000
        token = 'S=%s:U=%x:E=%x:C=%x:P=1cd:A=ivy:V=2:H=%s' % (
            self.SHARD, self.USER_ID, expires, int(time.time() * 1000), uuid.uuid4().hex)
        self.tokens[token] = {'state': 'valid'}
        return token

    def check_token(self, token):
        entry = self.tokens.get(token) if token is not None else None
        if entry is None or entry['state'] == 'revoked':
            raise user_exception(INVALID_AUTH, 'authenticationToken')
        if entry['state'] == 'expired':
            raise user_exception(AUTH_EXPIRED, 'authenticationToken')

    # --- notes -------------------------------------------------------------------------------

    def find_note(self, guid, parameter='Note.guid'):
        if guid is None or not GUID_RE.match(guid):
            raise user_exception(BAD_DATA_FORMAT, parameter)
        note = self.notes.get(guid)
        if note is None:
            raise not_found(parameter, guid)
        return note

    def check_notebook_guid(self, guid):
        if not GUID_RE.match(guid):
            raise user_exception(BAD_DATA_FORMAT, 'Note.notebookGuid')
        if guid not in self.notebooks:
            raise not_found('Note.notebookGuid', guid)

    @staticmethod
    def set_content_fields(note, content):
        note.set(N_CONTENT_HASH, hashlib.md5(content).digest())
        note.set(N_CONTENT_LENGTH, len(content))

    def validate_note_fields(self, note, creating):
        title = note.get(N_TITLE)
        try:
            title_text = title.decode('utf-8') if title is not None else None
        except UnicodeDecodeError:
            title_text = None
        if not title_text or not valid_name(title_text, 255):
            raise user_exception(BAD_DATA_FORMAT, 'Note.title')
        content = note.get(N_CONTENT)
        if content is None and creating:
            raise user_exception(BAD_DATA_FORMAT, 'Note.content')
        if content is not None and enml_problem(content):
            raise user_exception(BAD_DATA_FORMAT, 'Note.content')
        notebook_guid = note.get(N_NOTEBOOK_GUID)
        if notebook_guid is not None:
            self.check_notebook_guid(notebook_guid.decode('utf-8', 'replace'))

    def insert_note(self, note, created=None):
        """Stores a new note, filling the fields the service manages. No validation."""
        guid = str(uuid.uuid4())
        now = self.now_ms()
        note.set(N_GUID, guid.encode())
        note.set(N_CREATED, created if created is not None else now)
        note.set(N_UPDATED, now)
        note.set(N_DELETED, None)
        note.set(N_ACTIVE, True)
        note.set(N_USN, self.next_usn())
        if note.get(N_NOTEBOOK_GUID) is None:
            note.set(N_NOTEBOOK_GUID, self.default_notebook_guid().encode())
        content = note.get(N_CONTENT)
        if content is not None:
            self.set_content_fields(note, content)
        self.notes[guid] = note
        return guid

    def touch_note(self, note):
        note.set(N_UPDATED, self.now_ms())
        note.set(N_USN, self.next_usn())

    def trash_note(self, note):
        if note.get(N_ACTIVE, True) or not note.get(N_DELETED):
            note.set(N_ACTIVE, False)
            note.set(N_DELETED, self.now_ms())
            note.set(N_USN, self.next_usn())

    def restore_note(self, note):
        note.set(N_ACTIVE, True)
        note.set(N_DELETED, None)
        note.set(N_USN, self.next_usn())

    # --- the calls ---------------------------------------------------------------------------

    def call(self, name, args):
        """Runs one note-store call. ``args`` maps field id -> RawField of the argument struct.
        Returns (result ttype, result value, raw) where raw marks a list of RawField for a
        struct result; raises EdamError for an EDAM exception, KeyError for an unknown call."""
        handler = CALLS[name][0]
        return handler(self, args)

    def _arg(self, args, fid, ttype, default=None):
        field = args.get(fid)
        if field is None or field.ttype != ttype:
            return default
        return tw.decode_value(ttype, field.raw)

    def _token(self, args):
        token = self._arg(args, 1, tw.STRING)
        self.check_token(token.decode('utf-8', 'replace') if token is not None else None)

    def _guid(self, args):
        guid = self._arg(args, 2, tw.STRING)
        return guid.decode('utf-8', 'replace') if guid is not None else None

    def list_notebooks(self, args):
        self._token(args)
        return tw.LIST, TList(tw.STRUCT, [self.notebook_struct(g) for g in self.notebooks])

    def create_notebook(self, args):
        self._token(args)
        notebook = self._arg(args, 2, tw.STRUCT)
        if notebook is None:
            raise user_exception(DATA_REQUIRED, 'Notebook')
        name = notebook.get_value(2, tw.STRING)
        try:
            name = name.decode('utf-8') if name is not None else None
        except UnicodeDecodeError:
            name = None
        if not name or not valid_name(name, 100):
            raise user_exception(BAD_DATA_FORMAT, 'Notebook.name')
        if any(nb['name'].casefold() == name.casefold() for nb in self.notebooks.values()):
            raise user_exception(DATA_CONFLICT, 'Notebook.name')
        stack = notebook.get_value(12, tw.STRING)
        guid = self.add_notebook(name, stack=stack.decode('utf-8', 'replace') if stack else None)
        self.changed()
        return tw.STRUCT, self.notebook_struct(guid)

    def get_note(self, args):
        self._token(args)
        note = self.find_note(self._guid(args))
        with_content = self._arg(args, 3, tw.BOOL, False)
        with_data = self._arg(args, 4, tw.BOOL, False)
        with_recognition = self._arg(args, 5, tw.BOOL, False)
        with_alternate = self._arg(args, 6, tw.BOOL, False)
        fields = note.raw_list(without=() if with_content else (N_CONTENT,))
        result = []
        for field in fields:
            if field.fid == N_RESOURCES and field.ttype == tw.LIST:
                field = field._replace(raw=strip_resource_bodies(
                    field.raw, with_data, with_recognition, with_alternate))
            result.append(field)
        return tw.STRUCT, result

    def create_note(self, args):
        self._token(args)
        field = args.get(2)
        if field is None or field.ttype != tw.STRUCT:
            raise user_exception(DATA_REQUIRED, 'Note')
        sent = parse_note_arg(field.raw)
        note = Note({fid: f for fid, f in sent.items() if fid not in SERVICE_FIELDS})
        self.validate_note_fields(note, creating=True)
        guid = self.insert_note(note)
        self.changed()
        return tw.STRUCT, self.notes[guid].raw_list()

    def update_note(self, args):
        self._token(args)
        field = args.get(2)
        if field is None or field.ttype != tw.STRUCT:
            raise user_exception(DATA_REQUIRED, 'Note')
        sent = parse_note_arg(field.raw)
        guid = Note(sent).get(N_GUID)
        note = self.find_note(guid.decode('utf-8', 'replace') if guid is not None else None)
        if N_TITLE not in sent:
            # The title is sent with every update, changed or not.
            raise user_exception(BAD_DATA_FORMAT, 'Note.title')
        candidate = Note(note.fields)
        for fid, f in sent.items():
            if fid not in SERVICE_FIELDS and fid != N_ACTIVE:
                candidate.fields[fid] = f
        self.validate_note_fields(candidate, creating=False)
        if N_CONTENT in sent:
            self.set_content_fields(candidate, candidate.get(N_CONTENT))
        note.fields = candidate.fields
        active = Note(sent).get(N_ACTIVE)
        if active is False:
            self.trash_note(note)
        elif active is True and not note.get(N_ACTIVE, True):
            self.restore_note(note)
        self.touch_note(note)
        self.changed()
        return tw.STRUCT, note.raw_list()

    def delete_note(self, args):
        self._token(args)
        note = self.find_note(self._guid(args))
        self.trash_note(note)
        self.changed()
        return tw.I32, note.get(N_USN, self.usn)

    # --- persistence -------------------------------------------------------------------------

    def to_json(self):
        return {'notebooks': self.notebooks,
                'notes': {guid: note.to_json() for guid, note in self.notes.items()},
                'usn': self.usn, 'last_ms': self.last_ms, 'tokens': self.tokens}

    def load_json(self, data):
        self.notebooks = data['notebooks']
        self.notes = {guid: Note.from_json(n) for guid, n in data['notes'].items()}
        self.usn = data['usn']
        self.last_ms = data['last_ms']
        self.tokens = data['tokens']
        self._ensure_default_notebook()


# name -> (handler, result carries notFoundException)
CALLS = {
    'listNotebooks': (Account.list_notebooks, False),
    'createNotebook': (Account.create_notebook, False),
    'getNote': (Account.get_note, True),
    'createNote': (Account.create_note, True),
    'updateNote': (Account.update_note, True),
    'deleteNote': (Account.delete_note, True),
}
