"""Thrift binary protocol, just enough of it for the stand-in note service.

Values are kept close to the wire so that nothing is lost on a round trip:

* a struct read with ``read_struct_raw`` is a list of ``RawField(fid, ttype, raw)`` where ``raw``
  is the exact bytes of the field's value as they came in; writing the list back reproduces them;
* ``read_value``/``write_value`` map Thrift values to Python ones for the fields the service
  understands: bool, int, float, bytes (strings and binaries), ``Struct`` (dict of field id to
  ``(ttype, value)``), ``TList`` (element type + items) and ``TMap``.

Reading checks every length against the bytes that remain, so a hostile or truncated body raises
``DecodeError`` instead of allocating or recursing without bound.
"""

import struct
from typing import NamedTuple

STOP, VOID, BOOL, BYTE, DOUBLE, I16, I32, I64, STRING, STRUCT, MAP, SET, LIST = (
    0, 1, 2, 3, 4, 6, 8, 10, 11, 12, 13, 14, 15)
TYPE_NAMES = {BOOL: 'bool', BYTE: 'byte', DOUBLE: 'double', I16: 'i16', I32: 'i32', I64: 'i64',
              STRING: 'string', STRUCT: 'struct', MAP: 'map', SET: 'set', LIST: 'list'}

CALL, REPLY, EXCEPTION, ONEWAY = 1, 2, 3, 4
VERSION_1 = 0x80010000
VERSION_MASK = 0xffff0000

# TApplicationException types
APP_UNKNOWN, APP_UNKNOWN_METHOD, APP_INVALID_MESSAGE_TYPE, APP_WRONG_METHOD_NAME, \
    APP_BAD_SEQUENCE_ID, APP_MISSING_RESULT, APP_INTERNAL_ERROR, APP_PROTOCOL_ERROR = range(8)

MAX_DEPTH = 64


class DecodeError(Exception):
    """The bytes are not a Thrift binary-protocol value of the expected shape."""


class RawField(NamedTuple):
    fid: int
    ttype: int
    raw: bytes


class TList(NamedTuple):
    etype: int
    items: list


class TMap(NamedTuple):
    ktype: int
    vtype: int
    items: list  # list of (key, value)


class Struct(dict):
    """Field id -> (ttype, value). Written in field-id order."""

    def get_value(self, fid, ttype, default=None):
        """The field's value when present with the expected type, else ``default``."""
        entry = self.get(fid)
        if entry is None or entry[0] != ttype:
            return default
        return entry[1]


class Message(NamedTuple):
    name: str
    mtype: int
    seqid: int
    strict: bool


class Reader:
    def __init__(self, data: bytes):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def _take(self, n):
        if n < 0 or n > self.remaining():
            raise DecodeError('not enough bytes: need %d at offset %d, %d remain'
                              % (n, self.pos, self.remaining()))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def read_byte(self):
        return struct.unpack('!b', self._take(1))[0]

    def read_bool(self):
        return self._take(1)[0] != 0

    def read_i16(self):
        return struct.unpack('!h', self._take(2))[0]

    def read_i32(self):
        return struct.unpack('!i', self._take(4))[0]

    def read_i64(self):
        return struct.unpack('!q', self._take(8))[0]

    def read_double(self):
        return struct.unpack('!d', self._take(8))[0]

    def read_binary(self):
        n = self.read_i32()
        if n < 0:
            raise DecodeError('negative length %d' % n)
        return self._take(n)

    def read_message_begin(self) -> Message:
        first = self.read_i32()
        if first < 0:
            header = first & 0xffffffff
            if header & VERSION_MASK != VERSION_1:
                raise DecodeError('bad protocol version %#x' % header)
            mtype = header & 0xff
            name = self.read_binary()
            seqid = self.read_i32()
            strict = True
        else:
            name = self._take(first)
            mtype = self.read_byte()
            seqid = self.read_i32()
            strict = False
        try:
            text = name.decode('utf-8')
        except UnicodeDecodeError as error:
            raise DecodeError('method name is not UTF-8') from error
        return Message(text, mtype, seqid, strict)

    def _field_header(self):
        ttype = self.read_byte()
        if ttype == STOP:
            return STOP, 0
        if ttype not in TYPE_NAMES:
            raise DecodeError('unknown field type %d at offset %d' % (ttype, self.pos - 1))
        return ttype, self.read_i16()

    def _container_size(self, min_element_size):
        n = self.read_i32()
        if n < 0:
            raise DecodeError('negative container size %d' % n)
        if n * min_element_size > self.remaining():
            raise DecodeError('container of %d elements cannot fit in %d bytes'
                              % (n, self.remaining()))
        return n

    def skip(self, ttype, depth=0):
        """Moves past one value of ``ttype``, checking its shape."""
        if depth > MAX_DEPTH:
            raise DecodeError('values nested too deeply')
        if ttype in (BOOL, BYTE):
            self._take(1)
        elif ttype == I16:
            self._take(2)
        elif ttype == I32:
            self._take(4)
        elif ttype in (I64, DOUBLE):
            self._take(8)
        elif ttype == STRING:
            self.read_binary()
        elif ttype == STRUCT:
            while True:
                ftype, _ = self._field_header()
                if ftype == STOP:
                    break
                self.skip(ftype, depth + 1)
        elif ttype == MAP:
            ktype, vtype = self._element_type(), self._element_type()
            for _ in range(self._container_size(0)):
                self.skip(ktype, depth + 1)
                self.skip(vtype, depth + 1)
        elif ttype in (SET, LIST):
            etype = self._element_type()
            for _ in range(self._container_size(0)):
                self.skip(etype, depth + 1)
        else:
            raise DecodeError('unknown type %d' % ttype)

    def _element_type(self):
        ttype = self.read_byte()
        if ttype not in TYPE_NAMES:
            raise DecodeError('unknown element type %d' % ttype)
        return ttype

    def read_raw(self, ttype):
        """The exact bytes of one value of ``ttype``."""
        start = self.pos
        self.skip(ttype)
        return self.data[start:self.pos]

    def read_struct_raw(self):
        """A struct as a list of RawField in wire order."""
        fields = []
        while True:
            ttype, fid = self._field_header()
            if ttype == STOP:
                return fields
            fields.append(RawField(fid, ttype, self.read_raw(ttype)))

    def read_value(self, ttype, depth=0):
        if depth > MAX_DEPTH:
            raise DecodeError('values nested too deeply')
        if ttype == BOOL:
            return self.read_bool()
        if ttype == BYTE:
            return self.read_byte()
        if ttype == I16:
            return self.read_i16()
        if ttype == I32:
            return self.read_i32()
        if ttype == I64:
            return self.read_i64()
        if ttype == DOUBLE:
            return self.read_double()
        if ttype == STRING:
            return self.read_binary()
        if ttype == STRUCT:
            result = Struct()
            while True:
                ftype, fid = self._field_header()
                if ftype == STOP:
                    return result
                result[fid] = (ftype, self.read_value(ftype, depth + 1))
        if ttype == MAP:
            ktype, vtype = self._element_type(), self._element_type()
            items = [(self.read_value(ktype, depth + 1), self.read_value(vtype, depth + 1))
                     for _ in range(self._container_size(0))]
            return TMap(ktype, vtype, items)
        if ttype in (SET, LIST):
            etype = self._element_type()
            return TList(etype, [self.read_value(etype, depth + 1)
                                 for _ in range(self._container_size(0))])
        raise DecodeError('unknown type %d' % ttype)


def decode_value(ttype, raw):
    """The Python value of a raw field; DecodeError when the bytes are not exactly one value."""
    reader = Reader(raw)
    value = reader.read_value(ttype)
    if reader.remaining():
        raise DecodeError('%d stray bytes after a %s' % (reader.remaining(), TYPE_NAMES[ttype]))
    return value


class Writer:
    def __init__(self):
        self.out = bytearray()

    def getvalue(self):
        return bytes(self.out)

    def write_byte(self, v):
        self.out += struct.pack('!b', v)

    def write_bool(self, v):
        self.out += b'\x01' if v else b'\x00'

    def write_i16(self, v):
        self.out += struct.pack('!h', v)

    def write_i32(self, v):
        self.out += struct.pack('!i', v)

    def write_i64(self, v):
        self.out += struct.pack('!q', v)

    def write_double(self, v):
        self.out += struct.pack('!d', v)

    def write_binary(self, v):
        if isinstance(v, str):
            v = v.encode('utf-8')
        self.write_i32(len(v))
        self.out += v

    def write_message_begin(self, name, mtype, seqid, strict=False):
        if strict:
            self.out += struct.pack('!I', VERSION_1 | mtype)
            self.write_binary(name)
            self.write_i32(seqid)
        else:
            self.write_binary(name)
            self.write_byte(mtype)
            self.write_i32(seqid)

    def write_field_header(self, fid, ttype):
        self.write_byte(ttype)
        self.write_i16(fid)

    def write_stop(self):
        self.write_byte(STOP)

    def write_struct_raw(self, fields):
        for field in fields:
            self.write_field_header(field.fid, field.ttype)
            self.out += field.raw
        self.write_stop()

    def write_value(self, ttype, value):
        if ttype == BOOL:
            self.write_bool(value)
        elif ttype == BYTE:
            self.write_byte(value)
        elif ttype == I16:
            self.write_i16(value)
        elif ttype == I32:
            self.write_i32(value)
        elif ttype == I64:
            self.write_i64(value)
        elif ttype == DOUBLE:
            self.write_double(value)
        elif ttype == STRING:
            self.write_binary(value)
        elif ttype == STRUCT:
            self.write_struct(value)
        elif ttype == MAP:
            self.write_byte(value.ktype)
            self.write_byte(value.vtype)
            self.write_i32(len(value.items))
            for key, item in value.items:
                self.write_value(value.ktype, key)
                self.write_value(value.vtype, item)
        elif ttype in (SET, LIST):
            self.write_byte(value.etype)
            self.write_i32(len(value.items))
            for item in value.items:
                self.write_value(value.etype, item)
        else:
            raise ValueError('cannot write type %r' % ttype)

    def write_struct(self, fields):
        """``fields``: a Struct/dict of fid -> (ttype, value); None values are left out."""
        for fid in sorted(fields):
            ttype, value = fields[fid]
            if value is None:
                continue
            self.write_field_header(fid, ttype)
            self.write_value(ttype, value)
        self.write_stop()


def encode_value(ttype, value):
    writer = Writer()
    writer.write_value(ttype, value)
    return writer.getvalue()


def raw_field(fid, ttype, value):
    return RawField(fid, ttype, encode_value(ttype, value))


def encode_message(name, mtype, seqid, fields, strict=False):
    """One whole message: header plus a struct of typed fields."""
    writer = Writer()
    writer.write_message_begin(name, mtype, seqid, strict)
    writer.write_struct(fields)
    return writer.getvalue()


def decode_message(body):
    """(Message, Struct) of a whole body; DecodeError on stray bytes."""
    reader = Reader(body)
    message = reader.read_message_begin()
    fields = reader.read_value(STRUCT)
    if reader.remaining():
        raise DecodeError('%d stray bytes after the message' % reader.remaining())
    return message, fields
