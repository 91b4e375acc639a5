// The part of the note service's published interface (EDAM) that Ivy Notes calls: the two
// records it keeps, the three exceptions the service raises and six note-store calls.
//
// The C++ code generated from this file supplies the exception types that replies are decoded
// into. Notes and notebooks are read and written by our own record code instead
// (EDAMRecords.h): the generated structures would drop every field they do not declare, and a
// note sent back to the service must keep all the fields it came with. The records' other fields
// are declared here so this file stays a faithful description of the wire, and the tests use the
// generated client as an independent encoder to check ours against.

namespace cpp evernote.edam

typedef string Guid
typedef i64 Timestamp // milliseconds since 1970-01-01 UTC

// The service's error codes, as carried by EDAMUserException and EDAMSystemException.
enum EDAMErrorCode {
  UNKNOWN = 1,
  BAD_DATA_FORMAT = 2,
  PERMISSION_DENIED = 3,
  INTERNAL_ERROR = 4,
  DATA_REQUIRED = 5,
  LIMIT_REACHED = 6,
  QUOTA_REACHED = 7,
  INVALID_AUTH = 8,
  AUTH_EXPIRED = 9,
  DATA_CONFLICT = 10,
  ENML_VALIDATION = 11,
  SHARD_UNAVAILABLE = 12,
  LEN_TOO_SHORT = 13,
  LEN_TOO_LONG = 14,
  TOO_FEW = 15,
  TOO_MANY = 16,
  UNSUPPORTED_OPERATION = 17,
  TAKEN_DOWN = 18,
  RATE_LIMIT_REACHED = 19
}

// The request was refused because of something the caller sent; `parameter` names the offending
// argument or field (for example "Note.title").
exception EDAMUserException {
  1: required EDAMErrorCode errorCode,
  2: optional string parameter
}

// The service failed on its side, or refuses the caller for a while.
exception EDAMSystemException {
  1: required EDAMErrorCode errorCode,
  2: optional string message,
  3: optional i32 rateLimitDuration
}

// An object named in the request does not exist: `identifier` names the kind ("Note.guid"),
// `key` the value that was looked up.
exception EDAMNotFoundException {
  1: optional string identifier,
  2: optional string key
}

// Nested records of notes and notebooks that Ivy Notes never looks into. Their fields travel as
// raw bytes inside the unmodelled fields of a note or notebook, so none are declared here.
struct Publishing {}
struct SharedNotebook {}
struct Resource {}
struct NoteAttributes {}

struct Notebook {
  1: optional Guid guid,
  2: optional string name,
  5: optional i32 updateSequenceNum,
  6: optional bool defaultNotebook,
  7: optional Timestamp serviceCreated,
  8: optional Timestamp serviceUpdated,
  10: optional Publishing publishing,
  11: optional bool published,
  12: optional string stack,
  13: optional list<i64> sharedNotebookIds,
  14: optional list<SharedNotebook> sharedNotebooks
}

struct Note {
  1: optional Guid guid,
  2: optional string title,
  3: optional string content, // ENML
  4: optional binary contentHash,
  5: optional i32 contentLength,
  6: optional Timestamp created,
  7: optional Timestamp updated,
  8: optional Timestamp deleted, // non-zero while the note lies in the trash
  9: optional bool active,
  10: optional i32 updateSequenceNum,
  11: optional string notebookGuid,
  12: optional list<Guid> tagGuids,
  13: optional list<Resource> resources,
  14: optional NoteAttributes attributes,
  15: optional list<string> tagNames
}

service NoteStore {
  list<Notebook> listNotebooks(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  Notebook createNotebook(1: string authenticationToken, 2: Notebook notebook)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  Note getNote(1: string authenticationToken, 2: Guid guid, 3: bool withContent,
               4: bool withResourcesData, 5: bool withResourcesRecognition,
               6: bool withResourcesAlternateData)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  Note createNote(1: string authenticationToken, 2: Note note)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  Note updateNote(1: string authenticationToken, 2: Note note)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  i32 deleteNote(1: string authenticationToken, 2: Guid guid)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException)
}
